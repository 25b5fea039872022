// VekDevice over TCP: the exchanges against orvemu (the ORV's INFO, the PKS
// role) and timing cases against a scripted peer.
#include "emuhost.h"

#include "vekui/vekdevice.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Builds the length header that ask_bin() reads, lowest byte first whatever the host's byte order:
// 5 becomes the bytes 05 00 00 00.
std::string uint32le(unsigned n) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return s;
}

} // namespace

TEST(VekDeviceEmu, OrvAnswersInfoInTheLibraryForm) {
    EmuHost emu(loopbackPrefix() + ".20", {});
    ASSERT_TRUE(emu.ok());
    VekDevice dev(emu.addr());
    // No port was passed, so the default 7802 is filled in.
    EXPECT_EQ(dev.connection(), emu.addr() + ":7802");
    const auto& r = dev.dev_info();
    EXPECT_EQ(r.type, "ORV-WM");
    EXPECT_EQ(r.code, "7802");
    EXPECT_EQ(r.model, "ORV");
    EXPECT_EQ(r.rev, 2); // serial W2…: revision 2
    EXPECT_EQ(r.ver, "0.5.6");
    EXPECT_EQ(r.name, "Vekonis ORV wavemeter");
    EXPECT_EQ(r.serial, "W2001101140601");
}

TEST(VekDeviceEmu, PksReadingsVersionsAndNames) {
    EmuHost emu(loopbackPrefix() + ".21", {"--pks", "--wavelength", "632.991"});
    ASSERT_TRUE(emu.ok());
    emu.command("emu,laserdrift,0"); // the laser stays at its set wavelength
    // The arguments after the address are the port, the time-out in seconds and the oldest
    // firmware accepted. 1.2.0 satisfies "1.1", so the constructor returns.
    VekDevice dev(emu.addr(), std::nullopt, 1.0, std::string("1.1"));
    EXPECT_EQ(dev.info()[0], "PKS");
    EXPECT_EQ(dev.versions().at("UC"), "1.2.0");
    // 632.991 nm is 632991 pm: the second argument is the unit wanted, not the one in the reply.
    EXPECT_NEAR(dev.ask_val("MEAS,WL,nm", "pm"), 632991.0, 1e-3);
    // 299792458 / 632.991e-9 m = 473.6109… THz
    EXPECT_NEAR(dev.ask_val("MEAS,WL,THz", "GHz"), 299792458.0 / 632.991e-9 * 1e-9, 1e-3);
    // The quotes delimit the name in the command and are not part of it, as the next reply shows.
    EXPECT_EQ(dev.cmd("DEVNAME,\"Bench 2\""), "OK");
    EXPECT_EQ(dev.ask("DEVNAME"), "Bench 2");
    // Called with true, the record carries the new name although info() was already read before
    // the change.
    EXPECT_EQ(dev.info_dict(true).name, "Bench 2");
    // FAIL() leaves the test at once if nothing is thrown. The later tests use ADD_FAILURE() where
    // further exchanges on the same link should still run.
    try {
        dev.ask("NOPE,1");
        FAIL() << "no failure";
    } catch (const DeviceError& e) {
        EXPECT_EQ(e.resp(), "Command not defined");
        EXPECT_EQ(e.query(), "NOPE,1");
    }
    try {
        // The constructor compares the versions itself and throws, so no object exists for
        // firmware older than required.
        VekDevice newer(emu.addr(), std::nullopt, 1.0, std::string("1.3"));
        FAIL() << "firmware 1.2.0 accepted for 1.3";
    } catch (const PreconditionError& e) {
        EXPECT_STREQ(e.what(), "Unsupported firmware version; Please update to v1.3 or newer");
    }
}

TEST(VekDeviceEmu, SilentInstrumentFailsTheInfoCheck) {
    EmuHost emu(loopbackPrefix() + ".22", {"--discovery", "--discovery-port", "0"});
    ASSERT_TRUE(emu.ok());
    emu.command("emu,stall,5");
    try {
        // The info check is part of the constructor, which therefore throws after 0.2 s of
        // silence.
        VekDevice dev(emu.addr(), std::nullopt, 0.2);
        FAIL() << "no failure";
    } catch (const DeviceError& e) {
        EXPECT_STREQ(e.what(), "Device did not respond to query");
        EXPECT_EQ(e.query(), "info");
    }
}

TEST(VekDeviceLink, ExactCountReadPastItsDeadlineTimesOut) {
    // 8 bytes announced; the last 4 come 400 ms after the first, the time-out is 250 ms.
    ScriptedPeer peer({{{0, "abcd"}, {400, "efgh"}}});
    // The final false leaves out the info check. With it, the constructor's query would use up the
    // first scripted reply.
    VekDevice dev("127.0.0.1", peer.port(), 0.25, std::nullopt, false);
    dev.send("go");
    try {
        // The four bytes that did arrive are not returned: a short count ends in an exception,
        // never in partial data.
        dev.recv_raw(8);
        FAIL() << "no failure";
    } catch (const SocketTimeout& e) {
        EXPECT_STREQ(e.what(), "timed out");
    }
}

TEST(VekDeviceLink, BinaryRepliesAndTheirFailures) {
    // One inner list per command, in order: a complete reply of 5 bytes, an error line where the
    // length header should be, and a header announcing 6 bytes with only 3 behind it.
    ScriptedPeer peer(
        {{{0, uint32le(5) + "hello"}}, {{0, "ERR: bad row\r\n"}}, {{0, uint32le(6) + "abc"}}});
    VekDevice dev("127.0.0.1", peer.port(), 0.3, std::nullopt, false);
    EXPECT_EQ(dev.ask_bin("sfi"), "hello");
    try {
        dev.ask_bin("sfi,9999");
        ADD_FAILURE() << "no failure";
    } catch (const DeviceError& e) {
        EXPECT_STREQ(e.what(), "bad row");
        EXPECT_EQ(e.query(), "sfi,9999");
    }
    // The missing 3 bytes never come, so this fails only after the 0.3 s time-out and is reported
    // as a wrong length, not as a time-out.
    try {
        dev.ask_bin("sfi");
        ADD_FAILURE() << "no failure";
    } catch (const DeviceError& e) {
        EXPECT_STREQ(e.what(), "Incorrect length");
    }
}

TEST(VekDeviceLink, RepliesLateBinaryAndRefused) {
    // Each entry answers one command, so the calls "a" to "f" below must stay in this order.
    ScriptedPeer peer({{{0, "12"}, {30, ".5 mV\r\n"}},     // one reply in two pieces
                       {{0, "OK\r\n"}, {100, "late\r\n"}}, // a stray line after the reply
                       {{0, "x: 1, y: 2\r\n"}},
                       {{0, "\xff\xfe\r\n"}},
                       {{0, "ERR:  not here \r\n"}},
                       {{0, "FAIL\r\n"}}});
    VekDevice dev("127.0.0.1", peer.port(), 0.5, std::nullopt, false);
    // The pieces are joined up to the CRLF before parsing: "12" and ".5 mV" make 12.5 mV, which is
    // 0.0125 V.
    EXPECT_NEAR(dev.ask_val("a", "V"), 0.0125, 1e-12);
    EXPECT_EQ(dev.ask("b"), "OK");  // complete at its CRLF
    // Waits until the stray line, sent 100 ms after "OK", has really arrived. Without this the
    // next command could go out before there is anything stale to discard.
    ASSERT_TRUE(dev.has_data(2.0)); // "late" is waiting now
    // The stale input is discarded before the next command, never taken as its answer.
    EXPECT_EQ(dev.ask_dict("c"), (vekparse::Dict{{"x", "1"}, {"y", "2"}}));
    // The bytes ff and fe cannot occur in UTF-8 text, so the line is refused instead of being
    // returned.
    try {
        dev.ask("d");
        ADD_FAILURE() << "no failure";
    } catch (const DeviceError& e) {
        EXPECT_STREQ(e.what(), "Unexpected binary response");
    }
    try {
        dev.ask("e");
        ADD_FAILURE() << "no failure";
    } catch (const DeviceError& e) {
        // The "ERR:" mark and the spaces on both sides are removed from the message. The debug
        // form adds the query and the connection.
        EXPECT_STREQ(e.what(), "not here");
        EXPECT_EQ(e.debugForm(), "DeviceError(\"not here\", tried \"e\", <127.0.0.1:" +
                                     std::to_string(peer.port()) + ">)");
    }
    // A reply without the "ERR:" mark still fails cmd(), and the reply itself becomes the message.
    try {
        dev.cmd("f");
        ADD_FAILURE() << "no failure";
    } catch (const DeviceError& e) {
        EXPECT_STREQ(e.what(), "FAIL");
    }
}

TEST(VekDeviceLink, PeerClosingEndsTheLink) {
    // The text has no CRLF and the peer then closes, so the reply can never be completed and must
    // not be returned as if it were.
    ScriptedPeer peer({{{0, "partial"}}}, true);
    VekDevice dev("127.0.0.1", peer.port(), 1.0, std::nullopt, false);
    try {
        dev.ask("x");
        FAIL() << "no failure";
    } catch (const PreconditionError& e) {
        EXPECT_STREQ(e.what(), "Not connected");
    }
    EXPECT_FALSE(dev.connected());
    // The link stays down after the first failure: a second query reports the same thing and does
    // not reconnect by itself.
    try {
        dev.ask("y");
        FAIL() << "no failure";
    } catch (const PreconditionError& e) {
        EXPECT_STREQ(e.what(), "Not connected");
    }
    // A lost connection is recognised; reconnecting to the closed peer fails
    // quietly.
    EXPECT_TRUE(reconnectException(NotConnected(), dev));
    EXPECT_TRUE(reconnectException(USBError("timed out"), dev));
    // An error reported by the instrument is not a lost link, so it is not treated as one and
    // remains for the caller to handle.
    EXPECT_FALSE(reconnectException(DeviceError("bad unit"), dev));
}

TEST(VekDeviceLink, RefusedConnectionPassesTheSocketFailure) {
    int port = 0;
    {
        // Used only to get a port number. The peer is destroyed at the end of this block, so
        // nothing listens there when the connection is tried.
        ScriptedPeer probe({});
        port = probe.port();
    }
    EXPECT_THROW(VekDevice("127.0.0.1", port, 0.3, std::nullopt, false), SocketError);
}
