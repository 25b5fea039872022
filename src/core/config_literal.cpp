/*
 * Turns one configuration literal into a tagged value, compares such values and writes them back
 * as text. parseLiteral() picks the form from the first character and builds the result through
 * the factories, which set kind together with the field it selects. The other functions switch on
 * kind and read that one field, so the two must agree.
 */
#include "core/config_literal.h"

#include "core/config_ini.h"
#include "core/config_values.h"

#include <sstream>

ConfigLiteral ConfigLiteral::ofNumber(double v) {
    ConfigLiteral l;
    l.kind = Kind::Number;
    l.number = v;
    return l;
}

ConfigLiteral ConfigLiteral::ofText(std::string t) {
    ConfigLiteral l;
    l.kind = Kind::Text;
    l.text = std::move(t);
    return l;
}

ConfigLiteral ConfigLiteral::ofList(std::vector<double> v) {
    ConfigLiteral l;
    l.kind = Kind::List;
    l.list = std::move(v);
    return l;
}

bool ConfigLiteral::operator==(const ConfigLiteral& o) const {
    // Fields that kind does not select are ignored. The number 0.5 and the text '0.5' are unequal
    // here, although literalRgb() gives both the same grey.
    if (kind != o.kind) return false;
    switch (kind) {
    case Kind::Number:
        return number == o.number;
    case Kind::Text:
        return text == o.text;
    case Kind::List:
        return list == o.list;
    }
    return false;
}

std::optional<ConfigLiteral> parseLiteral(const std::string& raw) {
    const std::string s = trimmed(raw);
    if (s.empty()) return std::nullopt;
    const char q = s.front();
    if (q == '\'' || q == '"') {
        // A lone quote is both first and last character; the length test keeps it from passing as
        // an empty text.
        if (s.size() < 2 || s.back() != q) return std::nullopt;
        const std::string inner = s.substr(1, s.size() - 2);
        // There are no escapes, so a backslash or another quote of the enclosing kind is refused.
        // The other kind may appear inside.
        if (inner.find(q) != std::string::npos || inner.find('\\') != std::string::npos)
            return std::nullopt;
        return ConfigLiteral::ofText(inner);
    }
    if (q == '(') {
        // For "(" alone the last character is the opening bracket, so it fails here before the
        // size minus two below could wrap around.
        if (s.back() != ')') return std::nullopt;
        const std::string inner = trimmed(s.substr(1, s.size() - 2));
        std::vector<double> values;
        if (inner.empty()) return ConfigLiteral::ofList(values);
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = inner.find(',', start);
            const std::string item =
                inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            // With "(1, 2,)" the third item is empty and has no comma after it, which ends the
            // loop with two values.
            const bool last = comma == std::string::npos;
            // A single trailing comma is allowed: "(1, 2, 3,)" and "(0.5,)".
            if (last && trimmed(item).empty() && !values.empty()) break;
            const auto v = parseNumber(item);
            if (!v) return std::nullopt;
            values.push_back(*v);
            if (last) break;
            start = comma + 1;
        }
        return ConfigLiteral::ofList(values);
    }
    if (const auto v = parseNumber(s)) return ConfigLiteral::ofNumber(*v);
    return std::nullopt;
}

std::string formatLiteral(const ConfigLiteral& lit) {
    std::ostringstream out;
    // Seventeen significant digits are enough to recover a double exactly.
    out.precision(17);
    switch (lit.kind) {
    case ConfigLiteral::Kind::Number:
        out << lit.number;
        break;
    case ConfigLiteral::Kind::Text:
        out << (lit.text.find('\'') == std::string::npos ? '\'' : '"') << lit.text
            << (lit.text.find('\'') == std::string::npos ? '\'' : '"');
        break;
    case ConfigLiteral::Kind::List:
        out << '(';
        for (std::size_t i = 0; i < lit.list.size(); ++i)
            out << (i ? ", " : "") << lit.list[i];
        out << ')';
        break;
    }
    return out.str();
}

std::optional<std::array<double, 3>> literalRgb(const ConfigLiteral& lit) {
    switch (lit.kind) {
    case ConfigLiteral::Kind::Number:
        return std::array<double, 3>{lit.number, lit.number, lit.number};
    case ConfigLiteral::Kind::Text:
        if (const auto v = parseNumber(lit.text)) return std::array<double, 3>{*v, *v, *v};
        return std::nullopt;
    case ConfigLiteral::Kind::List:
        if (lit.list.size() == 3 || lit.list.size() == 4)
            return std::array<double, 3>{lit.list[0], lit.list[1], lit.list[2]};
        return std::nullopt;
    }
    return std::nullopt;
}
