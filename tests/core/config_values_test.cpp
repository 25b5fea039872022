/*
 * Checks the small parsers that turn one piece of configuration text into a value, apart from any
 * file or Wmv. Each returns an optional, and refused text must give an empty one instead of a
 * default. The literal tests also send values through formatLiteral and back, and turn them into
 * colours.
 */
#include "core/config_literal.h"
#include "core/config_values.h"

#include <gtest/gtest.h>

TEST(ConfigValues, IniBooleans) {
    // Case and surrounding blanks do not matter. The accepted words differ from those of
    // parseYesNo: "1" and "on" pass here but not there, and "y" the other way round.
    for (const char* t : {"1", "yes", "TRUE", "On", " true "})
        EXPECT_EQ(parseIniBool(t), true) << t;
    for (const char* f : {"0", "no", "False", "OFF"})
        EXPECT_EQ(parseIniBool(f), false) << f;
    for (const char* bad : {"", "y", "2", "maybe"})
        EXPECT_FALSE(parseIniBool(bad).has_value()) << bad;
}

TEST(ConfigValues, PrefixedIntegers) {
    struct Case {
        const char* text;
        std::optional<int> value;
    };
    // The spellings of 129 agree: 0x81 is 8 * 16 + 1, 0o201 is 2 * 64 + 1 and 0b10000001 is 128 +
    // 1. A leading zero without a letter, as in "010", is refused, not taken as octal or decimal.
    // A prefix needs digits, and they must suit its base.
    const Case cases[] = {{"129", 129},
                          {"0x81", 129},
                          {"0X81", 129},
                          {"0o201", 129},
                          {"0b10000001", 129},
                          {"-0x1", -1},
                          {"0", 0},
                          {"abc", std::nullopt},
                          {"0x", std::nullopt},
                          {"010", std::nullopt},
                          {"0b102", std::nullopt},
                          {"", std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(parsePrefixedInt(c.text), c.value) << c.text;
}

TEST(ConfigValues, YesNoWords) {
    for (const char* t : {"yes", "Y", "TRUE"})
        EXPECT_EQ(parseYesNo(t), true) << t;
    for (const char* f : {"no", "N", "False"})
        EXPECT_EQ(parseYesNo(f), false) << f;
    for (const char* bad : {"maybe", "1", "on", ""})
        EXPECT_FALSE(parseYesNo(bad).has_value()) << bad;
}

TEST(ConfigLiteral, Grammar) {
    struct Case {
        const char* text;
        std::optional<ConfigLiteral> value;
    };
    // Quotes decide the type: '0.5' is text and 0.5 a number. Lists hold numbers only, may be
    // empty and may end in one comma, but not have a gap. Expressions such as 1+1 are not worked
    // out.
    const Case cases[] = {
        {"0.5", ConfigLiteral::ofNumber(0.5)},
        {" -2e-3 ", ConfigLiteral::ofNumber(-2e-3)},
        {"'0.5'", ConfigLiteral::ofText("0.5")},
        {"\"red\"", ConfigLiteral::ofText("red")},
        {"'#ff8000'", ConfigLiteral::ofText("#ff8000")},
        {"(0.953, 0.494, 0.5)", ConfigLiteral::ofList({0.953, 0.494, 0.5})},
        {"(1,2,3,)", ConfigLiteral::ofList({1, 2, 3})},
        {"()", ConfigLiteral::ofList({})},
        {"red", std::nullopt},
        {"'red", std::nullopt},
        {"'a'b'", std::nullopt},
        {"(1, 'a')", std::nullopt},
        {"(1, 2", std::nullopt},
        {"(1,,2)", std::nullopt},
        {"[1, 2, 3]", std::nullopt},
        {"__import__('os')", std::nullopt},
        {"1+1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto v = parseLiteral(c.text);
        EXPECT_EQ(v.has_value(), c.value.has_value()) << c.text;
        // Both sides must hold a value before they are dereferenced; a mismatch has already been
        // reported above.
        if (v && c.value) {
            EXPECT_EQ(*v, *c.value) << c.text;
        }
    }
}

TEST(ConfigLiteral, FormatRoundTripsAndColours) {
    for (const ConfigLiteral& l : {ConfigLiteral::ofNumber(0.25), ConfigLiteral::ofText("navy"),
                                   ConfigLiteral::ofList({0.1, 0.2, 0.3})}) {
        // Comparing after the round trip leaves the exact spelling free, as long as it parses back
        // to the same value.
        const auto back = parseLiteral(formatLiteral(l));
        ASSERT_TRUE(back.has_value()) << formatLiteral(l);
        EXPECT_EQ(*back, l);
    }
    // Text holding a number is a grey level, used for all three channels. A colour name gives
    // nothing here, nor does a list without three numbers.
    EXPECT_EQ(literalRgb(ConfigLiteral::ofText("0.5")), (std::array<double, 3>{0.5, 0.5, 0.5}));
    EXPECT_EQ(literalRgb(ConfigLiteral::ofList({1, 0, 0.5})), (std::array<double, 3>{1, 0, 0.5}));
    EXPECT_FALSE(literalRgb(ConfigLiteral::ofText("navy")).has_value());
    EXPECT_FALSE(literalRgb(ConfigLiteral::ofList({1, 0})).has_value());
}
