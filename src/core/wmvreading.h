// The reading of the state record: the measurement step's verdict, and the
// one Reading the step hands to every consumer. Only the measurement (the
// cycle that made the step) asks these; consumers take the published Reading.
#pragma once

#include "analysis/reading.h"
#include "analysis/readingstate.h"

struct Wmv;

// The verdict of the latest measurement step on the reading in wmv
// (wavelength, width, uncertainty, last_good_time).
ReadingState readingOf(const Wmv& wmv);

// The reading in the state record as it stands, good or not, filled into r
// in place (its strings keep their capacity: no allocation once warm). seq,
// monoNs, display, spectrumSeq and dropped are left as they were: the
// publisher of the reading sets them.
void fillReading(const Wmv& wmv, Reading& r);
Reading makeReading(const Wmv& wmv);
