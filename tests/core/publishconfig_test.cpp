// Settings of the MQTT publisher: the broker address, the [publish] section
// and the command line's --mqtt and --headless.
#include "core/config.h"
#include "core/publishconfig.h"
#include "core/wmargs.h"
#include "core/wmv.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <utility>
#include <vector>

// The port is 1883 when none is given. An IPv6 address needs brackets to carry a port:
// "[::1]:1884" splits into ::1 and 1884, while a bare "::1" is taken whole as the host. A colon
// with nothing before or after it is refused, and so is a port outside 1 to 65535 or with stray
// letters.
TEST(PublishConfig, BrokerAddresses) {
    const struct {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"127.0.0.1", true, "127.0.0.1", 1883},
        {"broker.lab:8883", true, "broker.lab", 8883},
        {"[::1]:1884", true, "::1", 1884},
        {"::1", true, "::1", 1883},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:12x", false, "", 0},
        {"host:", false, "", 0},
        {":1883", false, "", 0},
        {"", false, "", 0},
        {"a b", false, "", 0},
    };
    for (const auto& c : cases) {
        const auto hp = parseHostPort(c.text);
        // Stops the test on a mismatch, because the lines below dereference hp. Refused addresses
        // have no host or port to compare, hence the continue.
        ASSERT_EQ(hp.has_value(), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(hp->host, c.host) << c.text;
        EXPECT_EQ(hp->port, c.port) << c.text;
    }
}

TEST(PublishConfig, TopicsAndEvery) {
    PublishConfig c;
    // Without a configured topic the device name is appended to "vekwave/". A configured topic is
    // used as it stands, and the name is left out.
    EXPECT_EQ(publishTopic(c, "W2001"), "vekwave/W2001");
    c.topic = "lab/orv";
    EXPECT_EQ(publishTopic(c, "W2001"), "lab/orv");
    // '#' and '+' are MQTT wildcards for subscribing and may not occur in a topic that is
    // published to. An empty prefix and one ending in a slash are refused as well.
    for (const char* bad : {"", "lab/#", "lab/+/x", "lab/"})
        EXPECT_FALSE(validTopicPrefix(bad)) << bad;
    EXPECT_EQ(parseEvery("Measurement"), PublishConfig::Every::Measurement);
    EXPECT_EQ(parseEvery("display"), PublishConfig::Every::Display);
    EXPECT_FALSE(parseEvery("sometimes"));
}

TEST(PublishConfig, SectionOfTheConfigurationFile) {
    Wmv w;
    std::ostringstream out;
    // Sets each of the keys to something other than its default, where this test checks one, so
    // that a key that is not stored shows up.
    const ConfigResult r = applyConfigText(w,
                                           "[publish]\n"
                                           "mqtt_host = broker.lab\n"
                                           "mqtt_port = 8883\n"
                                           "mqtt_topic = lab/orv1\n"
                                           "mqtt_username = vek\n"
                                           "mqtt_password_file = /etc/vekwave/mqtt.pw\n"
                                           "mqtt_cafile = /etc/ssl/lab-ca.pem\n"
                                           "mqtt_every = measurement\n"
                                           "mqtt_commands = yes\n",
                                           "t.cfg", out);
    ASSERT_EQ(r.outcome, ConfigResult::Outcome::Read) << r.message;
    EXPECT_EQ(w.publish.host, "broker.lab");
    EXPECT_EQ(w.publish.port, 8883);
    EXPECT_EQ(w.publish.topic, "lab/orv1");
    EXPECT_EQ(w.publish.username, "vek");
    EXPECT_EQ(w.publish.password_file, "/etc/vekwave/mqtt.pw");
    EXPECT_EQ(w.publish.cafile, "/etc/ssl/lab-ca.pem");
    EXPECT_EQ(w.publish.every, PublishConfig::Every::Measurement);
    EXPECT_EQ(w.publish.commands, PublishConfig::Commands::All); // yes, as older files say it

    // Defaults: off, port 1883, every display step, no commands.
    Wmv d;
    EXPECT_FALSE(d.publish.enabled());
    EXPECT_EQ(d.publish.port, 1883);
    EXPECT_EQ(d.publish.every, PublishConfig::Every::Display);
    EXPECT_EQ(d.publish.commands, PublishConfig::Commands::No);

    // The topic and the words are checked while reading, so a mistake shows at the start and not
    // when the publisher first sends. An empty mqtt_commands is an error too, unlike an empty ip
    // under [comms], which means none.
    for (const char* bad :
         {"mqtt_port = 0", "mqtt_port = many", "mqtt_every = often", "mqtt_topic = lab/#",
          "mqtt_commands = perhaps", "mqtt_commands = readonly", "mqtt_commands ="}) {
        Wmv b;
        const ConfigResult e =
            applyConfigText(b, std::string("[publish]\n") + bad + "\n", "t.cfg", out);
        EXPECT_EQ(e.outcome, ConfigResult::Outcome::Error) << bad;
        EXPECT_NE(e.message.find("[publish]"), std::string::npos) << e.message;
    }
}

// mqtt_commands: the three settings, and the yes/no words of files written
// before there was a third.
TEST(PublishConfig, CommandsSetting) {
    using C = PublishConfig::Commands;
    // The boolean words map to the two ends: a yes from an older file means All, never Read, and a
    // no means No. Words are compared whole and without regard to case, so neither "al" nor
    // "reading" passes.
    const struct {
        const char* text;
        std::optional<C> value;
    } cases[] = {
        {"no", C::No},      {"read", C::Read},         {"all", C::All},      {"READ", C::Read},
        {"All", C::All},    {"yes", C::All},           {"true", C::All},     {"on", C::All},
        {"1", C::All},      {"false", C::No},          {"off", C::No},       {"0", C::No},
        {"", std::nullopt}, {"reading", std::nullopt}, {"al", std::nullopt}, {"2", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseCommands(c.text), c.value) << '"' << c.text << '"';
    // commandsText must give a word that parseCommands takes back to the same setting. A new
    // setting has to be added to both, and to this list.
    for (const C c : {C::No, C::Read, C::All})
        EXPECT_EQ(parseCommands(commandsText(c)), c) << commandsText(c);

    // Repeats some of the words through the whole reader, which must store them without printing a
    // warning, the older yes included. The vector is the range of the loop itself, so it lives
    // until the loop ends and the references to its pairs stay valid.
    for (const auto& [line, value] :
         std::vector<std::pair<std::string, C>>{{"mqtt_commands = read", C::Read},
                                                {"mqtt_commands = all", C::All},
                                                {"mqtt_commands = no", C::No},
                                                {"mqtt_commands = yes", C::All}}) {
        Wmv w;
        std::ostringstream out;
        const ConfigResult r = applyConfigText(w, "[publish]\n" + line + "\n", "t.cfg", out);
        ASSERT_EQ(r.outcome, ConfigResult::Outcome::Read) << line << ": " << r.message;
        EXPECT_EQ(w.publish.commands, value) << line;
        EXPECT_EQ(out.str(), "") << line;
    }
    Wmv b;
    std::ostringstream out;
    const ConfigResult e = applyConfigText(b, "[publish]\nmqtt_commands = some\n", "t.cfg", out);
    ASSERT_EQ(e.outcome, ConfigResult::Outcome::Error);
    // The whole message is compared, so rewording it means changing this text too.
    EXPECT_EQ(e.message, "Error in config file \"t.cfg\", section [publish], key mqtt_commands: "
                         "value \"some\" is not no, read or all (yes, from older files: all)");
}

TEST(PublishConfig, CommandLine) {
    // Parsing only collects the arguments; the Wmv changes when applyCommandLine gets them. That
    // is why the outcome is checked before they are applied.
    const CmdLineParse p =
        parseCommandLine({"--headless", "--mqtt", "127.0.0.1:1884", "-ip", "127.0.0.1"});
    ASSERT_EQ(p.outcome, CmdLineParse::Outcome::Ok) << p.error;
    Wmv w;
    applyCommandLine(w, p.args);
    EXPECT_TRUE(w.headless);
    EXPECT_EQ(w.publish.host, "127.0.0.1");
    EXPECT_EQ(w.publish.port, 1884);

    // Without a port the configured one stays.
    Wmv k;
    // A port other than 1883 is needed here, or a default put in by the address parser would look
    // the same as the configured one. The option is also given in its other form, joined by an
    // equals sign.
    k.publish.port = 8883;
    applyCommandLine(k, parseCommandLine({"--mqtt=broker.lab"}).args);
    EXPECT_EQ(k.publish.host, "broker.lab");
    EXPECT_EQ(k.publish.port, 8883);
    EXPECT_FALSE(k.headless);

    // The same port limit holds on the command line, and the error names the option at fault.
    const CmdLineParse bad = parseCommandLine({"--mqtt", "host:99999"});
    EXPECT_EQ(bad.outcome, CmdLineParse::Outcome::Error);
    EXPECT_NE(bad.error.find("--mqtt"), std::string::npos) << bad.error;
    EXPECT_NE(usageText("vekwave", "1.5.5").find("--headless"), std::string::npos);
}
