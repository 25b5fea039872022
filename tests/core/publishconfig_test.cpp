// Settings of the MQTT publisher: the broker address, the [publish] section
// and the command line's --mqtt and --headless.
#include "core/config.h"
#include "core/publishconfig.h"
#include "core/wmargs.h"
#include "core/wmv.h"

#include <gtest/gtest.h>

#include <sstream>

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
        ASSERT_EQ(hp.has_value(), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(hp->host, c.host) << c.text;
        EXPECT_EQ(hp->port, c.port) << c.text;
    }
}

TEST(PublishConfig, TopicsAndEvery) {
    PublishConfig c;
    EXPECT_EQ(publishTopic(c, "W2001"), "vekwave/W2001");
    c.topic = "lab/orv";
    EXPECT_EQ(publishTopic(c, "W2001"), "lab/orv");
    for (const char* bad : {"", "lab/#", "lab/+/x", "lab/"})
        EXPECT_FALSE(validTopicPrefix(bad)) << bad;
    EXPECT_EQ(parseEvery("Measurement"), PublishConfig::Every::Measurement);
    EXPECT_EQ(parseEvery("display"), PublishConfig::Every::Display);
    EXPECT_FALSE(parseEvery("sometimes"));
}

TEST(PublishConfig, SectionOfTheConfigurationFile) {
    Wmv w;
    std::ostringstream out;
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
    EXPECT_TRUE(w.publish.commands);

    // Defaults: off, port 1883, every display step, no commands.
    Wmv d;
    EXPECT_FALSE(d.publish.enabled());
    EXPECT_EQ(d.publish.port, 1883);
    EXPECT_EQ(d.publish.every, PublishConfig::Every::Display);
    EXPECT_FALSE(d.publish.commands);

    for (const char* bad : {"mqtt_port = 0", "mqtt_port = many", "mqtt_every = often",
                            "mqtt_topic = lab/#", "mqtt_commands = perhaps"}) {
        Wmv b;
        const ConfigResult e =
            applyConfigText(b, std::string("[publish]\n") + bad + "\n", "t.cfg", out);
        EXPECT_EQ(e.outcome, ConfigResult::Outcome::Error) << bad;
        EXPECT_NE(e.message.find("[publish]"), std::string::npos) << e.message;
    }
}

TEST(PublishConfig, CommandLine) {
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
    k.publish.port = 8883;
    applyCommandLine(k, parseCommandLine({"--mqtt=broker.lab"}).args);
    EXPECT_EQ(k.publish.host, "broker.lab");
    EXPECT_EQ(k.publish.port, 8883);
    EXPECT_FALSE(k.headless);

    const CmdLineParse bad = parseCommandLine({"--mqtt", "host:99999"});
    EXPECT_EQ(bad.outcome, CmdLineParse::Outcome::Error);
    EXPECT_NE(bad.error.find("--mqtt"), std::string::npos) << bad.error;
    EXPECT_NE(usageText("vekwave", "1.5.5").find("--headless"), std::string::npos);
}
