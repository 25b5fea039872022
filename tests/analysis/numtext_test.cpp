/*
 * Checks that numeric text is accepted or refused as a whole: a parse yields the full value or an
 * empty optional, not the readable start of the text.
 */
#include "analysis/numtext.h"

#include <gtest/gtest.h>

#include <climits>

// A number too small for a double reads as 0 (1e-400), whereas one too large is refused (1e400
// below).
TEST(NumText, ReadsPlainDecimalReals) {
    const struct {
        const char* text;
        double value;
    } cases[] = {{"400", 400.0},   {" 0.5 ", 0.5}, {"-780.5", -780.5}, {"+2", 2.0},
                 {".5", 0.5},      {"5.", 5.0},    {"1e-3", 0.001},    {"2.5E+2", 250.0},
                 {"\t37\n", 37.0}, {"-0", 0.0},    {"1e-400", 0.0}};
    for (const auto& c : cases)
        EXPECT_EQ(parseNumber(c.text), c.value) << c.text;
}

TEST(NumText, RefusesEverythingThatIsNotAFiniteDecimal) {
    for (const char* bad : {"",     " ",     "nan",    "NaN", "-nan", "inf", "-inf", "Infinity",
                            "0x10", "0x1p3", "1,5",    "5ms", "1e",   "1e+", ".",    "-",
                            "+.",   "1e400", "-1e400", "2*3", "1 2",  "e5",  "--1",  "1..2"})
        EXPECT_FALSE(parseNumber(bad).has_value()) << '"' << bad << '"';
}

TEST(NumText, ReadsIntegersWithinIntRange) {
    EXPECT_EQ(parseInteger("7802"), 7802);
    EXPECT_EQ(parseInteger(" -3 "), -3);
    EXPECT_EQ(parseInteger("+4"), 4);
    EXPECT_EQ(parseInteger("2147483647"), INT_MAX);
    EXPECT_EQ(parseInteger("-2147483648"), INT_MIN);
    // 2147483648 is one past INT_MAX and must not wrap; 7.5 and 1e3 are refused rather than
    // converted.
    for (const char* bad :
         {"", "7.5", "1e3", "0x10", "12a", "- 3", "2147483648", "99999999999", "nan", "inf"})
        EXPECT_FALSE(parseInteger(bad).has_value()) << bad;
}
