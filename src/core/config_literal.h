#pragma once
// Literal values of the configuration file (plot colours and ranges).
//
// A literal is one of: a number ("0.5", "-2e-3"), a quoted text ('0.5' or "red":
// a grey level or a colour name), or a parenthesised, comma-separated list of
// numbers ("(0.953, 0.494, 0.5)": red, green and blue fractions). Nothing else
// is accepted and nothing is ever evaluated.

#include <array>
#include <optional>
#include <string>
#include <vector>

struct ConfigLiteral {
    enum class Kind { Number, Text, List };
    Kind kind = Kind::Number;
    double number = 0.0;
    std::string text;
    std::vector<double> list;

    static ConfigLiteral ofNumber(double v);
    static ConfigLiteral ofText(std::string t);
    static ConfigLiteral ofList(std::vector<double> l);

    bool operator==(const ConfigLiteral& o) const;
    bool operator!=(const ConfigLiteral& o) const { return !(*this == o); }
};

// Parses one literal; std::nullopt when the text is not a literal of the grammar above.
std::optional<ConfigLiteral> parseLiteral(const std::string& text);

// Writes a literal back in the grammar above (round-trips through parseLiteral).
std::string formatLiteral(const ConfigLiteral& lit);

// Red, green and blue fractions of a colour literal when they follow from the
// literal alone: a number or quoted number is a grey level, a list of three
// (or four, alpha ignored) numbers is a colour. Colour names give std::nullopt;
// the GUI resolves those by name.
std::optional<std::array<double, 3>> literalRgb(const ConfigLiteral& lit);
