// Time stamps to the whole millisecond: the resolution of a record file's
// times, and so of the times the stability statistics take, so that a record
// file analysed later gives what the live view showed.
#pragma once

#include <cmath>
#include <cstdint>

// Whole milliseconds of a time in seconds, rounded down (as a clock's
// millisecond field reads).
inline std::int64_t wholeMilliseconds(double seconds) {
    return static_cast<std::int64_t>(std::floor(seconds * 1000.0));
}
