/*
 * Converts firmware versions between dotted text and their three parts.
 */
#include "firmware.h"

#include <cstdio>

namespace orvemu {

std::string Firmware::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<Firmware> parseFirmware(const std::string& text) {
    int a = 0, b = 0, c = 0;
    char tail = 0;
    // The fourth conversion catches trailing text: "1.2.3x" gives 4 and "1.2" gives 2, so both are
    // refused.
    if (std::sscanf(text.c_str(), "%d.%d.%d%c", &a, &b, &c, &tail) != 3) return std::nullopt;
    if (a < 0 || a > 15 || b < 0 || b > 15 || c < 0 || c > 15) return std::nullopt;
    Firmware f;
    f.major = a;
    f.minor = b;
    f.patch = c;
    return f;
}

} // namespace orvemu
