// Whether the reading the state record holds is good: the one question every
// consumer (readout, record, server, publisher, web, lock) asks.
#pragma once

#include "analysis/readingstate.h"

struct Wmv;

// The verdict of the latest measurement step on the reading in wmv
// (wavelength, width, uncertainty, last_good_time).
ReadingState readingOf(const Wmv& wmv);
