#include "server/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using wmserver::parseFlag;
using wmserver::parseRequest;
using wmserver::selectUnit;

namespace {

const std::vector<std::string> kUnits{"nm vac", "nm air", "nm raw", "THz", "cm\u207B\u00B9"};

struct ParseCase {
    std::string bytes;
    std::string command;
    std::vector<std::string> args;
};

class ParseRequestTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRequestTest, SplitsCommandAndArguments) {
    const auto& c = GetParam();
    const auto r = parseRequest(c.bytes);
    EXPECT_EQ(r.command, c.command);
    EXPECT_EQ(r.args, c.args);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ParseRequestTest,
    ::testing::Values(ParseCase{"wave\n", "wave", {}}, ParseCase{"WAVE\r\n", "wave", {}},
                      ParseCase{"  Wave  \n", "wave", {}}, ParseCase{"wave,THz\n", "wave", {"THz"}},
                      // arguments keep their blanks; the command field is trimmed
                      ParseCase{" wave , CM-1 \n", "wave", {" CM-1"}},
                      ParseCase{"exposure, 5\n", "exposure", {" 5"}},
                      ParseCase{"twod,1,2\n", "twod", {"1", "2"}},
                      ParseCase{"twod,\n", "twod", {""}}, ParseCase{"", "", {}},
                      ParseCase{"\n", "", {}}, ParseCase{",x", "", {"x"}},
                      // two requests in one read are one request with a line feed inside
                      ParseCase{"wave\nwave\n", "wave\nwave", {}},
                      // UTF-8 arguments survive
                      ParseCase{"wave,cm\u207B\u00B9\n", "wave", {"cm\u207B\u00B9"}}));

struct UnitCase {
    std::vector<std::string> args;
    std::string display;
    std::string expected;
};

class SelectUnitTest : public ::testing::TestWithParam<UnitCase> {};

TEST_P(SelectUnitTest, PicksUnitOrDisplayUnit) {
    const auto& c = GetParam();
    EXPECT_EQ(selectUnit(c.args, c.display, kUnits), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Units, SelectUnitTest,
    ::testing::Values(UnitCase{{}, "nm air", "nm air"}, UnitCase{{""}, "nm vac", "nm vac"},
                      UnitCase{{"   "}, "nm vac", "nm vac"}, UnitCase{{"THz"}, "nm vac", "THz"},
                      UnitCase{{"thz"}, "nm vac", "THz"}, UnitCase{{" tHZ "}, "nm vac", "THz"},
                      UnitCase{{"nm air"}, "nm vac", "nm air"},
                      UnitCase{{"NM RAW"}, "THz", "nm raw"}, UnitCase{{"nm vac"}, "THz", "nm vac"},
                      UnitCase{{"CM-1"}, "nm vac", "cm\u207B\u00B9"},
                      UnitCase{{" c"}, "nm vac", "cm\u207B\u00B9"},
                      UnitCase{{"cm\u207B\u00B9"}, "nm vac", "cm\u207B\u00B9"},
                      UnitCase{{"furlong"}, "nm air", "nm air"},
                      UnitCase{{"nm"}, "nm raw", "nm raw"}, UnitCase{{"nmvac"}, "THz", "THz"},
                      UnitCase{{"THz", "nm air"}, "nm vac", "THz"}));

TEST(ParseFlag, DefaultsToOnAndComparesExactly) {
    EXPECT_EQ(parseFlag({}), std::optional<bool>(true));
    EXPECT_EQ(parseFlag({"1"}), std::optional<bool>(true));
    EXPECT_EQ(parseFlag({"true"}), std::optional<bool>(true));
    EXPECT_EQ(parseFlag({"0"}), std::optional<bool>(false));
    EXPECT_EQ(parseFlag({"false"}), std::optional<bool>(false));
    for (const char* other : {"", " 1", "TRUE", "True", "yes", "on", "2", "false "})
        EXPECT_EQ(parseFlag({other}), std::nullopt) << '"' << other << '"';
}

} // namespace
