// Small text helpers of the command protocol: splitting, number parsing and
// the reply formats of reals and integers.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvemu {

// Splits at every comma; fields keep their inner text, surrounding blanks removed.
std::vector<std::string> splitFields(const std::string& text);
std::string trim(const std::string& text);

std::optional<double> parseReal(const std::string& text);
// Decimal integer (a leading sign allowed); "0x" prefix reads hexadecimal.
std::optional<long long> parseInt(const std::string& text);

// Shortest decimal text that reads back as the same double ("nan" for NaN).
std::string formatReal(double v);
// Upper-case hexadecimal without prefix; negative values with a leading '-'.
std::string formatHex(long long v);
// printf-style "%.*f".
std::string formatFixed(double v, int decimals);

} // namespace orvemu
