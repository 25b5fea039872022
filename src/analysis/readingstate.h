// The state of a reading, as every consumer passes it on: good, or not good
// for one named reason. One vocabulary for the server's ERR text, the JSON
// "reason", the readout's words, the metrics label and the Python exceptions.
#pragma once

#include <optional>
#include <string_view>

enum class ReadingReason {
    good,
    no_signal,      // no line above the noise
    low_signal,     // a line, but too weak to trust
    saturated,      // the line clips
    out_of_range,   // centre outside the usable columns, or reading outside the range
    reference_lost, // no good reference correction
    sensor_fault,   // the instrument's temperature or pressure reading is implausible
    settling,       // after a jump or step, until the corrections have caught up
    link_lost,      // the instrument is not answering or the link is down
    stopped,        // acquisition stopped and no fresh cycle (keep last: counts of reasons)
};

// The wire token ("no_signal", ...); "" for good.
const char* reasonToken(ReadingReason r);
// Plain words for the readout ("no signal", ...); "" for good.
const char* reasonWords(ReadingReason r);
// The reason a token names; none for an unknown token or "".
std::optional<ReadingReason> reasonFromToken(std::string_view token);

struct ReadingState {
    ReadingReason reason = ReadingReason::stopped;
    bool good() const { return reason == ReadingReason::good; }
};
