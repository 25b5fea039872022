// Reading a series of readings for the stability statistics: a vekwave
// record file (header lines, data lines, reconnection stamps) or plain
// numbers, one per line. Pure: text in, series out.
#pragma once

#include "analysis/fractional.h"

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace stats {

// Units, fractional frequency and absolute scale are the analysis layer's.
using stability::absoluteScale;
using stability::absoluteUnit;
using stability::Fractional;
using stability::Quantity;
using stability::quantityOf;
using stability::toFractional;

struct Series {
    std::vector<double> t;           // s since the first timed reading, whole ms (past
                                     // midnight counting on)
    std::vector<double> v;           // the readings
    std::vector<std::size_t> breaks; // indices where a new stretch begins (after a
                                     // stamp, header or unreadable line)
    std::string unit;                // from the header, or empty
    bool timed = false;              // time stamps came from the file
};

struct ReadOptions {
    int column = 2;             // 1-based column of a record file
    std::optional<double> tau0; // interval of plain numbers (default 1 s)
};

// Reads the whole stream. Errors (a unit that changes within the file, a
// column the file does not have) are reported in `error` with the line number.
struct ReadResult {
    Series series;
    std::string error;
};
ReadResult readSeries(std::istream& in, const ReadOptions& opt);

// Milliseconds since midnight of a record time "HH:MM:SS.mmm"; none when the
// text is not one.
std::optional<std::int64_t> recordMilliseconds(const std::string& text);

} // namespace stats
