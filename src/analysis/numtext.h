#pragma once
// The one reader of numbers typed by a user or sent by a peer: panel fields,
// dialogs, the measurement server, the configuration file and the command line.
// Strict: plain decimal text only, surrounding white space allowed. "nan",
// "inf", hexadecimal, a trailing unit or a value out of range are not numbers.

#include <optional>
#include <string_view>

// Finite decimal real: optional sign, digits with an optional point, optional
// exponent ("400", " 0.5 ", "-780.5", ".5", "1e-3"). Refuses "nan", "inf",
// "0x10", "1,5", "5ms", "1e400" (overflows) and empty text.
std::optional<double> parseNumber(std::string_view text);

// Decimal integer with optional sign that fits an int ("7802", " -3 ", "+4").
// Refuses "7.5", "1e3", "0x10", "12a" and values beyond the int range.
std::optional<int> parseInteger(std::string_view text);
