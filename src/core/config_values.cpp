/*
 * Converts single words and integers from text, giving nothing when the text does not fit.
 * parsePrefixedInt() strips the sign and the base prefix, lets allDigits() check what remains and
 * leaves range checking to toInt(). That order matters, because toInt() does not notice stray
 * characters itself.
 */
#include "core/config_values.h"

#include "core/config_ini.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

bool allDigits(const std::string& s, int base) {
    if (s.empty()) return false;
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Letters count from 10 upwards, so 'x' is 33 and fails even in base 16. This keeps a
        // second prefix, as in "0x0x1", away from strtoll().
        int d = -1;
        if (std::isdigit(u))
            d = c - '0';
        else if (std::isalpha(u))
            d = std::tolower(u) - 'a' + 10;
        if (d < 0 || d >= base) return false;
    }
    return true;
}

std::optional<int> toInt(const std::string& digits, int base, bool negative) {
    errno = 0;
    const long long v = std::strtoll(digits.c_str(), nullptr, base);
    if (errno == ERANGE) return std::nullopt;
    // The sign is applied in the wider type, so "-2147483648" fits although its digits alone
    // exceed INT_MAX.
    const long long s = negative ? -v : v;
    if (s < INT_MIN || s > INT_MAX) return std::nullopt;
    return static_cast<int>(s);
}

} // namespace

std::optional<bool> parseIniBool(const std::string& text) {
    const std::string s = asciiLower(trimmed(text));
    if (s == "1" || s == "yes" || s == "true" || s == "on") return true;
    if (s == "0" || s == "no" || s == "false" || s == "off") return false;
    return std::nullopt;
}

std::optional<int> parsePrefixedInt(const std::string& text) {
    std::string s = trimmed(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.erase(0, 1);
    }
    // A bare "0x" is too short for this branch and is refused as a decimal below.
    if (s.size() > 2 && s[0] == '0') {
        const char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s[1])));
        const int base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 0;
        if (base != 0) {
            const std::string digits = s.substr(2);
            if (!allDigits(digits, base)) return std::nullopt;
            return toInt(digits, base, negative);
        }
    }
    if (!allDigits(s, 10)) return std::nullopt;
    // Zeros alone pass: "00" is 0.
    if (s.size() > 1 && s[0] == '0' && s.find_first_not_of('0') != std::string::npos)
        return std::nullopt;
    return toInt(s, 10, negative);
}

std::optional<bool> parseYesNo(const std::string& text) {
    // Unlike parseIniBool(), this does not trim, so " yes" is refused.
    const std::string s = asciiLower(text);
    if (s == "yes" || s == "y" || s == "true") return true;
    if (s == "no" || s == "n" || s == "false") return false;
    return std::nullopt;
}
