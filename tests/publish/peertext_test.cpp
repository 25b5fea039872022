// A command's payload in the log: one printable line of at most 80 bytes,
// and no more than ten such lines a second, the rest counted.
#include "publish/peertext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using publish::leftOutNote;
using publish::PeerLogLimit;
using publish::peerText;

bool printableLine(const std::string& s) {
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7f) return false;
    }
    return true;
}

TEST(PeerText, HostilePayloadsBecomeOneShortPrintableLine) {
    struct Case {
        std::string payload;
        std::string logged;
    };
    const Case cases[] = {
        {"wave,THz", "wave,THz"},
        {"", ""},
        {"wave\nOK: forged line", "wave\\x0aOK: forged line"},
        {"wave\r\n", "wave\\x0d\\x0a"},
        {"\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"back\\slash", "back\\\\slash"},
        {"\xc3\xa9t\xe9", "\\xc3\\xa9t\\xe9"}, // UTF-8 and a stray byte alike
        {"\x7f", "\\x7f"},
        {std::string(2 << 20, 'x'), std::string(80, 'x') + "..."},
        {std::string(79, 'y') + "\n", std::string(79, 'y') + "..."}, // never half an escape
        {std::string(76, 'y') + "\n", std::string(76, 'y') + "\\x0a"},
    };
    for (const Case& c : cases) {
        const std::string out = peerText(c.payload);
        EXPECT_EQ(out, c.logged);
        EXPECT_TRUE(printableLine(out)) << out;
        EXPECT_LE(out.size(), publish::kPeerTextMax + 3);
    }
}

TEST(PeerText, TenLinesASecondThenACount) {
    PeerLogLimit limit; // 10 a second
    std::size_t left = 99;
    int written = 0;
    for (int i = 0; i < 50; ++i)
        if (limit.admit(100.0 + i * 0.01, &left)) ++written; // 50 in half a second
    EXPECT_EQ(written, 10);
    EXPECT_EQ(limit.takeLeftOut(100.9), 0u); // its second is not over
    EXPECT_EQ(limit.takeLeftOut(101.0), 40u);
    EXPECT_EQ(limit.takeLeftOut(101.5), 0u); // told once

    // Left out and then a line written: the line carries the count.
    for (int i = 0; i < 15; ++i)
        limit.admit(200.0, &left);
    ASSERT_TRUE(limit.admit(201.0, &left));
    EXPECT_EQ(left, 5u);
    EXPECT_EQ(leftOutNote(left), " (5 similar lines left out)");
    EXPECT_EQ(leftOutNote(1), " (1 similar line left out)");
    EXPECT_EQ(leftOutNote(0), "");

    // A clock that steps back starts a new window rather than stalling.
    EXPECT_TRUE(limit.admit(50.0));
}

} // namespace
