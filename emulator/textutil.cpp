/*
 * Trims and splits command fields, parses numbers strictly and formats numbers for replies. Both
 * parsers trim first and give no value unless the whole remaining text is a number in range.
 * formatReal() finds its shortest text by reading its own output back with strtod(), so it relies
 * on printing and reading under the same locale.
 */
#include "textutil.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orvemu {

std::string trim(const std::string& text) {
    const char* ws = " \t\r\n";
    const auto b = text.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    const auto e = text.find_last_not_of(ws);
    return text.substr(b, e - b + 1);
}

std::vector<std::string> splitFields(const std::string& text) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        // Empty fields are kept: "a,,b" gives three fields, and empty text gives one empty field.
        out.push_back(trim(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

std::optional<double> parseReal(const std::string& text) {
    const std::string t = trim(text);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(t.c_str(), &end);
    // Text left over after the number, as in "1.5x", rejects the whole field, and so does an
    // overflow such as 1e999.
    if (end == t.c_str() || *end != '\0' || errno == ERANGE) return std::nullopt;
    return v;
}

std::optional<long long> parseInt(const std::string& text) {
    const std::string t = trim(text);
    if (t.empty()) return std::nullopt;
    int base = 10;
    std::string digits = t;
    // The prefix counts only at the very start and with something after it, so "0x1F" gives 31
    // while "-0x1F" stops at the x and is rejected. "010" stays decimal 10.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        digits = t.substr(2);
    }
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(digits.c_str(), &end, base);
    if (end == digits.c_str() || *end != '\0' || errno == ERANGE) return std::nullopt;
    return v;
}

std::string formatReal(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[400];
    const double a = std::fabs(v);
    if (a != 0.0 && (a < 1e-4 || a >= 1e16)) {
        // Seventeen significant digits are enough for any double to read back exactly, so the loop
        // ends on a match; 1.5e-7 stops at two digits.
        for (int prec = 1; prec <= 17; ++prec) {
            std::snprintf(buf, sizeof buf, "%.*e", prec - 1, v);
            if (std::strtod(buf, nullptr) == v) break;
        }
        return buf;
    }
    // Plain decimal form with as few decimals as read back the same value.
    for (int dec = 1; dec <= 40; ++dec) {
        // At least one decimal is printed, so 5 becomes "5.0", while 0.25 fails as one decimal and
        // stops at two.
        std::snprintf(buf, sizeof buf, "%.*f", dec, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}

std::string formatHex(long long v) {
    char buf[32];
    if (v < 0)
        std::snprintf(buf, sizeof buf, "-%llX", static_cast<unsigned long long>(-v));
    else
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
    return buf;
}

std::string formatFixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

} // namespace orvemu
