/*
 * Table-driven checks of how received bytes become requests, with no socket or real clock. The
 * framer cases feed timed pieces to a LineFramer and collect the items it gives. The parser cases
 * then split one framed line into a command and arguments, and the last stages read an argument as
 * a unit or an on/off flag. The framer takes its time as a number passed to each call, so silence
 * is simulated by passing a later one.
 */
#include "server/request.h"

#include "server/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using wmserver::LineFramer;
using wmserver::parseFlag;
using wmserver::parseRequest;

namespace {

struct ParseCase {
    std::string bytes;
    std::string command;
    std::vector<std::string> args;
};

class ParseRequestTest : public ::testing::TestWithParam<ParseCase> {};

// Both fields are compared whole, so a lost blank or an extra empty argument fails the case.
TEST_P(ParseRequestTest, SplitsCommandAndArguments) {
    const auto& c = GetParam();
    const auto r = parseRequest(c.bytes);
    EXPECT_EQ(r.command, c.command);
    EXPECT_EQ(r.args, c.args);
}

// A comma always opens an argument, even an empty one: "twod,\n" gives one empty string, while
// "wave\n" gives no arguments at all.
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
                      // a line feed inside (the framer never passes one) stays in the command
                      ParseCase{"wave\nwave\n", "wave\nwave", {}},
                      // UTF-8 arguments survive
                      ParseCase{"wave,cm\u207B\u00B9\n", "wave", {"cm\u207B\u00B9"}}));

struct UnitCase {
    std::vector<std::string> args;
    Unit display;
    Unit expected;
};

class UnitArgumentTest : public ::testing::TestWithParam<UnitCase> {};

// The first argument through the units table's parser; none, or one that
// names no unit, is the display unit.
TEST_P(UnitArgumentTest, PicksUnitOrDisplayUnit) {
    const auto& c = GetParam();
    // The request is filled in directly rather than parsed, so these cases depend on unitOf alone.
    wmserver::Request r;
    r.command = "wave";
    r.args = c.args;
    EXPECT_EQ(wmserver::unitOf(r, c.display), c.expected);
}

// Where a unit should be recognised, display differs from expected, so falling back to the display
// unit cannot pass by accident. A bare "nm" names no unit and yields the display unit, here
// nm_raw. In the last case only the first of two arguments counts.
INSTANTIATE_TEST_SUITE_P(
    Units, UnitArgumentTest,
    ::testing::Values(
        UnitCase{{}, Unit::nm_air, Unit::nm_air}, UnitCase{{""}, Unit::nm_vac, Unit::nm_vac},
        UnitCase{{"   "}, Unit::nm_vac, Unit::nm_vac}, UnitCase{{"THz"}, Unit::nm_vac, Unit::thz},
        UnitCase{{"thz"}, Unit::nm_vac, Unit::thz}, UnitCase{{" tHZ "}, Unit::nm_vac, Unit::thz},
        UnitCase{{"nm air"}, Unit::nm_vac, Unit::nm_air},
        UnitCase{{"NM RAW"}, Unit::thz, Unit::nm_raw},
        UnitCase{{"nm vac"}, Unit::thz, Unit::nm_vac},
        UnitCase{{"nm_vac"}, Unit::thz, Unit::nm_vac}, UnitCase{{"vac"}, Unit::thz, Unit::nm_vac},
        UnitCase{{"CM-1"}, Unit::nm_vac, Unit::cm1}, UnitCase{{" c"}, Unit::nm_vac, Unit::cm1},
        UnitCase{{"cm\u207B\u00B9"}, Unit::nm_vac, Unit::cm1},
        UnitCase{{"furlong"}, Unit::nm_air, Unit::nm_air},
        UnitCase{{"nm"}, Unit::nm_raw, Unit::nm_raw}, UnitCase{{"nmvac"}, Unit::thz, Unit::nm_vac},
        UnitCase{{"THz", "nm air"}, Unit::nm_vac, Unit::thz}));

// A client's bytes as they arrive: pieces at times (s), then what the framer
// has made of them by a later time. "<too long>" stands for a TooLong item.
struct Piece {
    std::string bytes;
    double at;
};
struct FrameCase {
    const char* name;
    std::vector<Piece> pieces;
    // Time of the last look at the framer, in seconds; it should not lie before the last piece.
    double until;
    std::vector<std::string> items;
};

// Plays the pieces in order and returns what the framer gave. It does not read c.items; comparing
// is left to the caller.
std::vector<std::string> frame(const FrameCase& c, bool finish = false) {
    LineFramer f;
    std::vector<std::string> items;
    auto take = [&](double now) {
        // One piece can complete several requests, so this loops until peek returns null. The text
        // is copied before pop discards the item.
        while (const LineFramer::Item* item = f.peek(now)) {
            items.push_back(item->kind == LineFramer::Item::Kind::TooLong ? "<too long>"
                                                                          : item->text);
            f.pop();
        }
    };
    for (const Piece& p : c.pieces) {
        // With "wave" at 0 and "last\n" at 0.3, this look at 0.3 takes "wave" as a request ended
        // by silence before the new bytes are fed.
        take(p.at); // what was due before this piece arrived
        f.feed(p.bytes, p.at);
        take(p.at);
    }
    // Finishing comes before the last look, so bytes left without a line end can come out with no
    // silence having passed.
    if (finish) f.finish();
    take(c.until);
    return items;
}

TEST(LineFramer, CutsRequestsAtLineEndsWhateverThePieces) {
    // The lengths straddle the limit: 256 bytes without the line end still make a request, 257 do
    // not.
    const std::string l256(256, 'a'), l257(257, 'b'), l2k(2048, 'c');
    // Silence counts from 0.1 s on: "wave" alone gives nothing at 0.099 and a request at 0.1.
    // After such a request one late line end is swallowed, so "\n\n" leaves a single empty
    // request.
    const FrameCase cases[] = {
        {"one line", {{"wave\n", 0}}, 0, {"wave"}},
        {"CR LF", {{"wave\r\n", 0}}, 0, {"wave"}},
        {"split in the word", {{"wa", 0}, {"ve\n", 0.01}}, 0.01, {"wave"}},
        {"split before the line feed", {{"wave", 0}, {"\n", 0.05}}, 0.05, {"wave"}},
        {"split between CR and LF", {{"wave\r", 0}, {"\n", 0.05}}, 0.05, {"wave"}},
        {"two in one piece", {{"wave\nwave\n", 0}}, 0, {"wave", "wave"}},
        {"one and a half", {{"wave\nwa", 0}, {"ve,THz\n", 0.02}}, 0.02, {"wave", "wave,THz"}},
        {"empty line", {{"\n", 0}}, 0, {""}},
        {"no line end, then silence", {{"wave", 0}}, 0.1, {"wave"}},
        {"no line end, not yet silent", {{"wave", 0}}, 0.099, {}},
        {"the late line end is dropped", {{"wave", 0}, {"\n", 0.3}}, 0.3, {"wave"}},
        {"a late CR LF too", {{"wave", 0}, {"\r\n", 0.3}}, 0.3, {"wave"}},
        {"only one late line end", {{"wave", 0}, {"\n\n", 0.3}}, 0.3, {"wave", ""}},
        {"after the late line end", {{"wave", 0}, {"\nlast\n", 0.3}}, 0.3, {"wave", "last"}},
        {"the next request ends in time", {{"wave", 0}, {"last\n", 0.3}}, 0.3, {"wave", "last"}},
        {"256 bytes", {{l256 + "\n", 0}}, 0, {l256}},
        {"257 bytes", {{l257 + "\nwave\n", 0}}, 0, {"<too long>", "wave"}},
        {"2 KB in pieces",
         {{l2k.substr(0, 1000), 0}, {l2k.substr(1000) + "\nwa", 0.05}, {"ve\n", 0.06}},
         0.06,
         {"<too long>", "wave"}},
        {"2 KB then silence", {{l2k, 0}}, 1.0, {"<too long>"}},
        {"too long, its rest later", {{l2k, 0}, {"xyz\nwave\n", 0.5}}, 0.5, {"<too long>", "wave"}},
    };
    for (const FrameCase& c : cases)
        EXPECT_EQ(frame(c), c.items) << c.name;
}

TEST(LineFramer, UnfinishedBytesAreARequestWhenThePeerStopsSending) {
    // The time stays at 0, so only finish, not silence, can release "wave".
    EXPECT_EQ(frame({"no line end", {{"wave", 0}}, 0, {}}, true), std::vector<std::string>{"wave"});
    EXPECT_EQ(frame({"nothing", {}, 0, {}}, true), std::vector<std::string>{});
    EXPECT_EQ(frame({"too long", {{std::string(300, 'x'), 0}}, 0, {}}, true),
              std::vector<std::string>{"<too long>"});
}

TEST(LineFramer, HoldsAtMostOneRequestOfAnUnfinishedLine) {
    LineFramer f;
    f.feed(std::string(200, 'x'), 0);
    EXPECT_FALSE(f.hasLine()); // more is wanted
    // The total is now 300 bytes, over the 256 limit, so an item is ready although no line feed
    // has come.
    f.feed(std::string(100, 'x'), 0);
    EXPECT_TRUE(f.hasLine()); // already too long: no more until it is taken
    ASSERT_NE(f.peek(0), nullptr);
    f.pop();
    EXPECT_EQ(f.buffered(), 0u);
    // Only hasLine is checked after this, not which item follows; in the table above, the rest of
    // a too-long line up to its line feed gives no item.
    f.feed("wave\n", 0);
    EXPECT_TRUE(f.hasLine());
}

TEST(ParseFlag, DefaultsToOnAndComparesExactly) {
    EXPECT_EQ(parseFlag({}), std::optional<bool>(true));
    EXPECT_EQ(parseFlag({"1"}), std::optional<bool>(true));
    EXPECT_EQ(parseFlag({"true"}), std::optional<bool>(true));
    EXPECT_EQ(parseFlag({"0"}), std::optional<bool>(false));
    EXPECT_EQ(parseFlag({"false"}), std::optional<bool>(false));
    // An empty argument differs from no argument: {} means on, while {""} is rejected. The result
    // is nullopt rather than false, so bad input cannot pass for off.
    for (const char* other : {"", " 1", "TRUE", "True", "yes", "on", "2", "false "})
        EXPECT_EQ(parseFlag({other}), std::nullopt) << '"' << other << '"';
}

} // namespace
