/*
 * Checks the shape of the text by hand before the C library converts it, since strtod alone would
 * also take "nan" or hexadecimal. Both parsers trim, move an index over the parts they allow and
 * require it to end at the end of the text. Range is judged last, on the converted value.
 */
#include "analysis/numtext.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// Length of the run of decimal digits starting at i.
std::size_t digitRun(std::string_view s, std::size_t i) {
    std::size_t n = 0;
    while (i + n < s.size() && isDigit(s[i + n]))
        ++n;
    return n;
}

} // namespace

std::optional<double> parseNumber(std::string_view text) {
    const std::string_view s = trim(text);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t mantissa = digitRun(s, i);
    i += mantissa;
    if (i < s.size() && s[i] == '.') {
        ++i;
        const std::size_t frac = digitRun(s, i);
        i += frac;
        mantissa += frac;
    }
    // Digits on both sides of the point count together, so ".5" and "5." pass while "." and "+" do
    // not.
    if (mantissa == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const std::size_t exponent = digitRun(s, i);
        if (exponent == 0) return std::nullopt;
        i += exponent;
    }
    if (i != s.size()) return std::nullopt;
    // The text is now known to be plain decimal, so strtod reads all of it.
    const std::string copy(s);
    const double v = std::strtod(copy.c_str(), nullptr);
    // Overflow comes back from strtod as infinity and is refused here.
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<int> parseInteger(std::string_view text) {
    const std::string_view s = trim(text);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t n = digitRun(s, i);
    if (n == 0 || i + n != s.size()) return std::nullopt;
    const std::string copy(s);
    // strtoll leaves errno alone on success, so a stale ERANGE would otherwise refuse a good
    // number.
    errno = 0;
    const long long v = std::strtoll(copy.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return std::nullopt;
    return static_cast<int>(v);
}
