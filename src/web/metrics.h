// The Prometheus text exposition of a snapshot (format 0.0.4), in base units
// after Prometheus' naming conventions. While the reading is not good its
// value samples are left out, so a scrape never stores a stale number as live;
// while the instrument is not answering (link_lost) its temperature and
// pressure are left out too. The state and the count of not-good readings are
// labelled with every reason token (analysis/readingstate.h). Pure.
#pragma once

#include "web/snapshot.h"

#include <string>

namespace web {

// now: wall-clock seconds, for the reading's age.
std::string metricsText(const Snapshot& s, double now);

} // namespace web
