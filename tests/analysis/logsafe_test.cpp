/*
 * Checks the two guards for log lines: logSafe turns arbitrary bytes into a bounded, printable
 * line, and LogLimiter bounds how many lines pass in a time window. The limiter takes the time as
 * an argument, so its calls below form one scripted timeline whose order matters.
 */
#include "analysis/logsafe.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool printableOneLine(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c >= 0x7f) return false;
    return true;
}

TEST(LogSafe, PeerTextBecomesOneShortPrintableLine) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // A backslash is doubled so that typed text such as \x41 cannot pass for an escape. The limit
    // applies to the escaped text: after 78 letters the four characters of \x1b would reach 82, so
    // the whole escape is dropped.
    const Case cases[] = {
        {"plain", "wave,THz", "wave,THz"},
        {"escape sequence", "\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
        {"forged log line", "wave\nvekwave server: client (10.0.0.1) connected",
         "wave\\x0avekwave server: client (10.0.0.1) connected"},
        {"carriage return", "ok\rERR", "ok\\x0dERR"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"not UTF-8", "\xff\xfe\xc3\x28", "\\xff\\xfe\\xc3("},
        {"UTF-8 is escaped too", "cm\u207B\u00B9", "cm\\xe2\\x81\\xbb\\xc2\\xb9"},
        {"backslash", "a\\x41", "a\\\\x41"},
        {"empty", "", ""},
        {"80 bytes", std::string(80, 'w'), std::string(80, 'w')},
        {"81 bytes", std::string(81, 'w'), std::string(80, 'w') + "..."},
        {"2 KB", std::string(2048, 'w'), std::string(80, 'w') + "..."},
        // an escape is never cut in two
        {"escape at the cut", std::string(78, 'w') + "\x1b", std::string(78, 'w') + "..."},
    };
    for (const Case& c : cases) {
        const std::string out = logSafe(c.text);
        EXPECT_EQ(out, c.expected) << c.name;
        EXPECT_TRUE(printableOneLine(out)) << c.name;
        EXPECT_LE(out.size(), kLogTextMax + 3) << c.name;
    }
}

TEST(LogLimiter, LetsAFewLinesThroughEachWindowAndCountsTheRest) {
    LogLimiter limiter(3, 1.0);
    // A non-zero start proves that admit writes 0 when nothing was dropped.
    std::size_t dropped = 99;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(limiter.admit(10.0 + 0.1 * i, &dropped));
        EXPECT_EQ(dropped, 0u);
    }
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(limiter.admit(10.5));
    // Asking too early returns 0 but keeps the count, which the next window still reports as 100.
    EXPECT_EQ(limiter.takeDropped(10.9), 0u); // the window still runs
    // the first line of the next window carries the count
    EXPECT_TRUE(limiter.admit(11.0, &dropped));
    EXPECT_EQ(dropped, 100u);
    EXPECT_EQ(droppedNote(dropped), " (100 similar messages dropped)");
    EXPECT_EQ(droppedNote(1), " (1 similar message dropped)");
    EXPECT_EQ(droppedNote(0), "");
    // or, when nothing more comes, the poll reports it once the window is over
    EXPECT_TRUE(limiter.admit(11.1));
    EXPECT_TRUE(limiter.admit(11.2));
    EXPECT_FALSE(limiter.admit(11.3));
    EXPECT_EQ(limiter.takeDropped(11.5), 0u);
    // The window opened at 11.0 is over at 12.0; taking the count clears it, so the next poll
    // finds 0.
    EXPECT_EQ(limiter.takeDropped(12.0), 1u);
    EXPECT_EQ(limiter.takeDropped(13.0), 0u);
    // a clock that steps back starts a new window instead of blocking
    EXPECT_TRUE(limiter.admit(5.0));
}

} // namespace
