// server_control and server_max_clients: the list's grammar, who it permits,
// and how the configuration file and the command line set them.
#include "core/serversettings.h"

#include "core/config.h"
#include "core/wmargs.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Meant for addresses written in the tests: value() throws on text that does not parse, so a
// typing mistake fails the test instead of comparing a made-up address.
Ipv4 ip(const char* text) {
    return parseIpv4(text).value();
}

// serverSettings() hands out one object shared by the whole program, and reading a file or
// applying a command line changes it. Resetting it before and after each test keeps the tests
// independent of their order, and leaves the defaults for tests elsewhere in the same run.
class ServerSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { serverSettings() = ServerSettings{}; }
    void TearDown() override { serverSettings() = ServerSettings{}; }
};

TEST_F(ServerSettingsTest, Ipv4TextIsStrict) {
    EXPECT_EQ(ip("10.1.2.3"), 0x0a010203u);
    EXPECT_EQ(ipv4Text(0xc0000201u), "192.0.2.1");
    // Leading zeros, signs, blanks and hexadecimal are refused, as is a number above 255 or any
    // count other than four.
    for (const char* bad :
         {"", "10.1.2", "10.1.2.3.4", "256.1.1.1", "10.01.2.3", "10.1.2.3 ", "a.b.c.d", "10..2.3",
          "-1.2.3.4", "+1.2.3.4", "0x7f.0.0.1", "1000.1.1.1"})
        EXPECT_EQ(parseIpv4(bad), std::nullopt) << '"' << bad << '"';
}

TEST_F(ServerSettingsTest, WhoTheSettingPermits) {
    // Stands in for the computer's own addresses, which permits() takes as an argument, so the
    // results do not depend on the machine running the test.
    const std::vector<Ipv4> host{ip("127.0.0.1"), ip("192.168.7.20")};
    struct Case {
        const char* setting;
        const char* peer;
        bool permitted;
    };
    const Case cases[] = {
        {"all", "203.0.113.9", true},
        {"ALL", "203.0.113.9", true},
        {"local", "127.0.0.1", true},
        {"local", "127.3.4.5", true},     // all of loopback
        {"local", "192.168.7.20", true},  // the computer's own LAN address
        {"local", "192.168.7.21", false}, // a neighbour on the LAN
        {" Local ", "127.0.0.1", true},
        {"10.1.2.0/24, 127.0.0.1", "10.1.2.200", true},
        {"10.1.2.0/24, 127.0.0.1", "10.1.3.1", false},
        {"10.1.2.0/24, 127.0.0.1", "127.0.0.1", true},
        {"10.1.2.0/24, 127.0.0.1", "127.0.0.2", false},
        {"192.0.2.0/24", "127.0.0.1", false},
        {"10.1.2.77/24", "10.1.2.1", true}, // host bits ignored
        {"0.0.0.0/0", "8.8.8.8", true},
        {"10.0.0.0/8,local", "192.168.7.20", true},
        {"10.0.0.0/8,local", "192.168.7.99", false},
        {"10.0.0.5/32", "10.0.0.5", true},
        {"10.0.0.5/32", "10.0.0.6", false},
    };
    for (const Case& c : cases) {
        const auto control = parseServerControl(c.setting);
        ASSERT_TRUE(control) << c.setting;
        EXPECT_EQ(control->permits(ip(c.peer), host), c.permitted) << c.setting << " " << c.peer;
    }
    EXPECT_EQ(parseServerControl("10.1.2.7/24, local,127.0.0.1")->text(),
              "local, 10.1.2.0/24, 127.0.0.1");
    EXPECT_EQ(parseServerControl("all")->text(), "all");
}

TEST_F(ServerSettingsTest, MalformedListsAreRefused) {
    // One bad entry refuses the whole list, even beside good ones. The word all must stand alone,
    // and an empty entry, as after a trailing comma, is an error.
    for (const char* bad :
         {"", " ", "none", "everyone", "all, 10.0.0.1", "10.1.2.0/33", "10.1.2.0/", "10.1.2.0/-1",
          "10.1.2.0/+8", "10.1.2.0/8x", "10.1.2.0/24,", ",127.0.0.1", "10.1.2.0/24;127.0.0.1",
          "localhost", "::1", "10.1.2.0 / 24 / 8", "127.0.0.1 10.0.0.1"})
        EXPECT_EQ(parseServerControl(bad), std::nullopt) << '"' << bad << '"';
}

TEST_F(ServerSettingsTest, ConfigurationFileSetsThemOrStopsWithOneLine) {
    Wmv w;
    std::ostringstream out;
    EXPECT_EQ(serverSettings().control.text(), "all"); // the default
    EXPECT_EQ(serverSettings().max_clients, 200);
    // The reading fills serverSettings(), not w, so the checks look there.
    ConfigResult r = applyConfigText(
        w, "[comms]\nserver_control = 10.1.2.0/24, 127.0.0.1\nserver_max_clients = 50\n", "t.cfg",
        out);
    ASSERT_EQ(r.outcome, ConfigResult::Outcome::Read) << r.message;
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(serverSettings().control.text(), "10.1.2.0/24, 127.0.0.1");
    EXPECT_EQ(serverSettings().max_clients, 50);

    for (const char* bad :
         {"server_control = 10.1.2.0/24,", "server_control = anyone", "server_control = 10.1.2.300",
          "server_max_clients = 0", "server_max_clients = 100000", "server_max_clients = many"}) {
        r = applyConfigText(w, std::string("[comms]\n") + bad + "\n", "t.cfg", out);
        EXPECT_EQ(r.outcome, ConfigResult::Outcome::Error) << bad;
        EXPECT_NE(r.message.find("t.cfg"), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find('\n'), std::string::npos) << r.message;
    }
    r = applyConfigText(w, "[comms]\nserver_control = 10.1.2.0/24,\n", "t.cfg", out);
    EXPECT_EQ(r.message, "Error in config file \"t.cfg\", section [comms], key server_control: "
                         "value \"10.1.2.0/24,\" is not all, local, or a list of addresses and "
                         "subnets (10.1.2.0/24, 127.0.0.1)");
}

TEST_F(ServerSettingsTest, CommandLineWinsOverTheFileAndRefusesAMalformedList) {
    Wmv w;
    std::ostringstream out, err;
    // The order matters: the file is applied first and the command line after it, so the later
    // value replaces local.
    ASSERT_EQ(applyConfigText(w, "[comms]\nserver_control = local\n", "t.cfg", out).outcome,
              ConfigResult::Outcome::Read);
    const CmdLineParse ok = parseCommandLine({"--server-control", "192.0.2.0/24"});
    ASSERT_EQ(ok.outcome, CmdLineParse::Outcome::Ok) << ok.error;
    applyCommandLine(w, ok.args);
    EXPECT_EQ(serverSettings().control.text(), "192.0.2.0/24");
    // Only parsed, not applied, so the settings stay as they are.
    EXPECT_EQ(parseCommandLine({"--server-control=local"}).outcome, CmdLineParse::Outcome::Ok);

    const CmdLineParse bad = parseCommandLine({"--server-control", "10.1.2.0/24,,"});
    ASSERT_EQ(bad.outcome, CmdLineParse::Outcome::Error);
    // A refused command line ends the program with status 2, and the reason goes to the error
    // stream.
    EXPECT_EQ(endByCommandLine(bad, "vekwave", "1.0", out, err), 2);
    EXPECT_NE(err.str().find("--server-control"), std::string::npos) << err.str();
    EXPECT_NE(usageText("vekwave", "1.0").find("--server-control"), std::string::npos);
}

} // namespace
