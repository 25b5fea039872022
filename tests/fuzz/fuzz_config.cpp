// The configuration file's INI reader and its literal values, on any file
// content: bad lines are listed, literals read back as they were written.
#include "core/config_ini.h"
#include "core/config_literal.h"
#include "core/config_values.h"
#include "fuzz_check.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool hasNan(const ConfigLiteral& l) {
    if (l.kind == ConfigLiteral::Kind::Number) return std::isnan(l.number);
    if (l.kind == ConfigLiteral::Kind::List)
        for (double v : l.list)
            if (std::isnan(v)) return true;
    return false;
}

void checkLiteral(const std::string& text) {
    const auto lit = parseLiteral(text);
    (void)parseIniBool(text);
    (void)parsePrefixedInt(text);
    (void)parseYesNo(text);
    if (!lit) return;
    (void)literalRgb(*lit);
    // What the program writes back reads again as the same value.
    const auto again = parseLiteral(formatLiteral(*lit));
    FUZZ_CHECK(again.has_value());
    if (!hasNan(*lit)) FUZZ_CHECK(*again == *lit);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const IniFile ini = IniFile::parse(text);
    for (const auto& bad : ini.badLines)
        FUZZ_CHECK(bad.number >= 1);
    // Every value, as the configuration reader would take it.
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        const std::size_t eq = line.find('=');
        checkLiteral(eq == std::string::npos ? line : line.substr(eq + 1));
        start = end + 1;
    }
    return 0;
}
