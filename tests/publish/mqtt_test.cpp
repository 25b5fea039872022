// The publisher against Debian's mosquitto broker on a loopback port, with
// mosquitto_sub and mosquitto_pub as the clients: readings arrive as JSON,
// status and identity are retained, a killed program is reported "offline" by
// the broker's last will, a broker that goes away costs only dropped
// readings and publishing resumes when it is back, a refused login is
// reported, and commands are refused unless switched on. A broker that
// appears only after the program started is reached; retained and empty
// commands are never carried out; MQTT 5 requesters get their reply on their
// response topic with their correlation data; a reading that is not good is
// published at once and then at most once a second; Home Assistant discovery.
// A stalled sender or broker fills the hand-over ring and then drops and
// counts every reading exactly, and the messages after it carry the total
// ("dropped"); at a steady 2000 readings a second every reading arrives once
// and in order.
#include "../server/fake_handlers.h"
#include "support/mosquitto_broker.h"

#include "core/publishextras.h"
#include "core/wmv.h"
#include "core/wmvreading.h"
#include "publish/mqttclient.h"
#include "publish/publisher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace std::chrono_literals;
using publish::Publisher;

namespace {

const std::string kTopic = "vekwave/W2001";

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout,
             const std::function<void()>& each = {}) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (each) each();
        if (cond()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return cond();
}

// The payload of "topic payload" lines of mosquitto_sub -v.
std::string payloadOf(const std::string& line, const std::string& topic) {
    if (line.rfind(topic + " ", 0) != 0) return {};
    return line.substr(topic.size() + 1);
}

// The retained message of a topic now (one message, or none within 3 s).
std::string retained(int port, const std::string& topic) {
    Subscriber s(port, topic, 1, 3);
    const auto lines = s.lines(10s);
    return lines.empty() ? std::string() : payloadOf(lines.front(), topic);
}

class PublisherTest : public ::testing::Test {
protected:
    void SetUp() override {
        wmv.serial = "W2001";
        wmv.wmversion = 0x026;
        wmv.wavelength = 780.2412345678;
        wmv.last_good_time = 1700000000.0;
        wmv.reading_reason = ReadingReason::good;
        wmv.acquire = true;
        wmv.reading_reason = ReadingReason::good;
        wmv.publish.host = "127.0.0.1";
        publishExtras() = PublishExtras{};
    }
    void TearDown() override { publishExtras() = PublishExtras{}; }
    // One new measurement handed to the publisher's display hook.
    void measure() {
        *wmv.last_good_time += 0.01;
        wmv.wavelength += 1e-7;
        hand(true);
        pub->poll();
    }
    // The state record's reading handed over as the bus hands it: on a
    // display step or not, at monotonic time `now`.
    void hand(bool display) {
        Reading r = makeReading(wmv);
        r.display = display;
        r.monoNs = std::llround(now * 1e9);
        pub->onReading(r);
    }
    void makePublisher(int port, wmserver::ServerHandlers* h = nullptr) {
        wmv.publish.port = port;
        pub = std::make_unique<Publisher>(wmv, h, out);
    }
    bool connect() {
        return pub->start() &&
               waitFor([this] { return pub->connected(); }, 10s, [this] { pub->poll(); });
    }

    Wmv wmv;
    double now = 1700000000.0; // monotonic seconds of the readings handed over
    std::ostringstream out;
    std::unique_ptr<Publisher> pub;
};

} // namespace

TEST_F(PublisherTest, ReadingsArriveAsJsonWithRetainedStatusAndInfo) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    makePublisher(broker.port());
    ASSERT_TRUE(connect()) << out.str();

    Subscriber sub(broker.port(), kTopic + "/reading", 5, 20);
    std::vector<double> sent;
    waitFor([&] { return sub.done(); }, 20s,
            [&] {
                measure();
                sent.push_back(wmv.wavelength);
            });
    const auto lines = sub.lines();
    ASSERT_EQ(lines.size(), 5u) << out.str();
    double previous = 0.0;
    for (const std::string& line : lines) {
        const QJsonObject o =
            QJsonDocument::fromJson(QByteArray::fromStdString(payloadOf(line, kTopic + "/reading")))
                .object();
        ASSERT_FALSE(o.isEmpty()) << line;
        EXPECT_EQ(o["serial"].toString(), "W2001");
        // Each one a value that was handed over, exactly, and in order.
        const double raw = o["nm_raw"].toDouble();
        EXPECT_NE(std::find(sent.begin(), sent.end(), raw), sent.end()) << line;
        EXPECT_GT(raw, previous);
        previous = raw;
    }

    EXPECT_EQ(retained(broker.port(), kTopic + "/status"), "online");
    const QJsonObject info = QJsonDocument::fromJson(QByteArray::fromStdString(
                                                         retained(broker.port(), kTopic + "/info")))
                                 .object();
    EXPECT_EQ(info["serial"].toString(), "W2001");
    EXPECT_EQ(info["firmware"].toString(), "0.2.6");

    // A display step without a new measurement publishes nothing.
    const auto before = pub->offered();
    hand(true);
    hand(false); // every display step is the setting: no message here
    EXPECT_EQ(pub->offered(), before);

    pub->finish();
    EXPECT_EQ(retained(broker.port(), kTopic + "/status"), "offline");
}

TEST_F(PublisherTest, EveryMeasurementPublishesFromTheMeasurementHook) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    wmv.publish.every = PublishConfig::Every::Measurement;
    makePublisher(broker.port());
    ASSERT_TRUE(connect()) << out.str();
    *wmv.last_good_time += 1;
    hand(false); // a measurement between display steps
    EXPECT_EQ(pub->offered(), 1u);
    hand(true); // the same reading on a display step: once only
    EXPECT_EQ(pub->offered(), 1u);
}

TEST_F(PublisherTest, KilledProgramIsReportedOfflineByTheLastWill) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        publish::MqttClient::Options o;
        o.host = "127.0.0.1";
        o.port = broker.port();
        o.clientId = "will-test";
        o.statusTopic = kTopic + "/status";
        publish::MqttClient c(o);
        std::string error;
        c.start(error);
        for (int i = 0; i < 500 && !c.connected(); ++i)
            std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(200ms); // "online" on its way
        const char ok = c.connected() ? '1' : '0';
        (void)!::write(pipefd[1], &ok, 1);
        for (;;)
            ::pause();
    }
    ::close(pipefd[1]);
    char ok = 0;
    ASSERT_EQ(::read(pipefd[0], &ok, 1), 1);
    ::close(pipefd[0]);
    EXPECT_EQ(ok, '1');
    EXPECT_TRUE(
        waitFor([&] { return retained(broker.port(), kTopic + "/status") == "online"; }, 10s));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(
        waitFor([&] { return retained(broker.port(), kTopic + "/status") == "offline"; }, 15s));
}

TEST_F(PublisherTest, BrokerAwayFiveSecondsThenPublishingResumes) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    makePublisher(broker.port());
    ASSERT_TRUE(connect()) << out.str();

    broker.stop();
    ASSERT_TRUE(waitFor([&] { return !pub->connected(); }, 10s, [&] { measure(); }));
    const auto t0 = std::chrono::steady_clock::now();
    std::uint64_t steps = 0;
    while (std::chrono::steady_clock::now() - t0 < 5s) {
        measure();
        ++steps;
    }
    // Every reading while the broker was away is counted as dropped.
    EXPECT_GE(pub->dropped(), steps);
    EXPECT_NE(out.str().find("MQTT: lost broker 127.0.0.1:" + std::to_string(broker.port())),
              std::string::npos)
        << out.str();

    ASSERT_TRUE(broker.restart());
    // Back within the backoff (at most 10 s), without any restart of ours.
    ASSERT_TRUE(waitFor([&] { return pub->connected(); }, 25s, [&] { measure(); })) << out.str();
    Subscriber sub(broker.port(), kTopic + "/reading", 2, 20);
    waitFor([&] { return sub.done(); }, 20s, [&] { measure(); });
    EXPECT_EQ(sub.lines().size(), 2u) << out.str();
    EXPECT_EQ(retained(broker.port(), kTopic + "/status"), "online");
}

TEST_F(PublisherTest, LoginWithPasswordFile) {
    MosquittoBroker broker(MosquittoBroker::Login{"vek", "s3cret-right"});
    ASSERT_TRUE(broker.running());
    QTemporaryDir dir;
    const std::string wrong = dir.filePath("wrong").toStdString();
    const std::string right = dir.filePath("right").toStdString();
    {
        QFile f(QString::fromStdString(wrong));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("s3cret-wrong\n");
        QFile g(QString::fromStdString(right));
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        g.write("s3cret-right\n");
    }
    wmv.publish.username = "vek";

    // A wrong password: one clear line, the readings dropped and counted.
    wmv.publish.password_file = wrong;
    makePublisher(broker.port());
    ASSERT_TRUE(pub->start());
    ASSERT_TRUE(waitFor([&] { return out.str().find("refused") != std::string::npos; }, 10s,
                        [&] { pub->poll(); }))
        << out.str();
    EXPECT_NE(out.str().find("MQTT: broker 127.0.0.1:" + std::to_string(broker.port()) +
                             " refused the connection: Not authorized"),
              std::string::npos)
        << out.str();
    for (int i = 0; i < 100; ++i)
        measure();
    EXPECT_GE(pub->dropped(), 100u);
    EXPECT_FALSE(pub->connected());
    pub.reset();
    EXPECT_EQ(out.str().find("s3cret"), std::string::npos) << "password printed";

    // The right one: connected and publishing.
    wmv.publish.password_file = right;
    makePublisher(broker.port());
    ASSERT_TRUE(connect()) << out.str();
    Subscriber sub(broker.port(), kTopic + "/reading", 1, 20, {"-u", "vek", "-P", "s3cret-right"});
    waitFor([&] { return sub.done(); }, 20s, [&] { measure(); });
    EXPECT_EQ(sub.lines().size(), 1u);
    pub.reset();
    EXPECT_EQ(out.str().find("s3cret"), std::string::npos) << "password printed";

    // No password to be read: not publishing, said in one line.
    wmv.publish.password_file = dir.filePath("missing").toStdString();
    makePublisher(broker.port());
    EXPECT_FALSE(pub->start());
    EXPECT_NE(out.str().find("MQTT: cannot read a password from"), std::string::npos);

    // The service's way: no file named, the password passed by systemd as the
    // credential "mqtt_password".
    pub.reset();
    ASSERT_TRUE(QFile::copy(QString::fromStdString(right), dir.filePath("mqtt_password")));
    ::setenv("CREDENTIALS_DIRECTORY", dir.path().toLocal8Bit().constData(), 1);
    wmv.publish.password_file.clear();
    makePublisher(broker.port());
    const bool connected = connect();
    ::unsetenv("CREDENTIALS_DIRECTORY");
    EXPECT_TRUE(connected) << out.str();
}

TEST_F(PublisherTest, CommandsRefusedUnlessSwitchedOn) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    FakeHandlers handlers(wmv);
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "commands on" : "commands off");
        wmv.acquire = true;
        handlers.calls.clear();
        wmv.publish.commands = on ? PublishConfig::Commands::All : PublishConfig::Commands::No;
        makePublisher(broker.port(), &handlers);
        ASSERT_TRUE(connect()) << out.str();
        std::this_thread::sleep_for(300ms); // the subscription on its way
        Subscriber replies(broker.port(), kTopic + "/cmd/reply", 2, 4);
        ASSERT_TRUE(publishMessage(broker.port(), kTopic + "/cmd", "stop"));
        ASSERT_TRUE(publishMessage(broker.port(), kTopic + "/cmd", "wave,THz"));
        waitFor([&] { return replies.done(); }, 6s, [&] { pub->poll(); });
        const auto lines = replies.lines();
        if (on) {
            EXPECT_EQ(handlers.calls, (std::vector<std::string>{"StartStop", "WmProfile"}));
            EXPECT_FALSE(wmv.acquire);
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0], kTopic + "/cmd/reply OK:");
            // wave while stopped measures first; the value reply follows.
            EXPECT_EQ(lines[1].rfind(kTopic + "/cmd/reply OK: ", 0), 0u) << lines[1];
        } else {
            EXPECT_TRUE(handlers.calls.empty());
            EXPECT_TRUE(wmv.acquire);
            EXPECT_TRUE(lines.empty());
        }
        pub.reset();
    }
}

// The usual case at boot: the broker starts after the program. The first
// attempt fails, the network thread keeps trying, and "online" and the
// readings follow once the broker is there.
TEST_F(PublisherTest, BrokerStartedAfterTheProgramIsReached) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    broker.stop();
    makePublisher(broker.port());
    ASSERT_TRUE(pub->start()) << out.str();
    const auto t0 = std::chrono::steady_clock::now();
    // The scenario itself: the broker comes up 2 s after the program.
    while (std::chrono::steady_clock::now() - t0 < 2s)
        measure();
    EXPECT_FALSE(pub->connected());
    ASSERT_TRUE(broker.restart());
    ASSERT_TRUE(waitFor([&] { return pub->connected(); }, 12s, [&] { measure(); })) << out.str();
    EXPECT_EQ(retained(broker.port(), kTopic + "/status"), "online");
    Subscriber sub(broker.port(), kTopic + "/reading", 2, 20);
    waitFor([&] { return sub.done(); }, 20s, [&] { measure(); });
    EXPECT_EQ(sub.lines().size(), 2u) << out.str();
}

// A retained "die" (or any retained command) and an empty message (a
// retained one being cleared) are logged and ignored; a live command is
// carried out and logged with its topic.
TEST_F(PublisherTest, RetainedAndEmptyCommandsAreNeverCarriedOut) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    FakeHandlers handlers(wmv);
    int dies = 0;
    const std::string cmd = kTopic + "/cmd";
    ASSERT_TRUE(publishMessage(broker.port(), cmd, "die", true));
    wmv.publish.commands = PublishConfig::Commands::All;
    makePublisher(broker.port(), &handlers);
    pub->setDieAction([&] { ++dies; });
    ASSERT_TRUE(connect()) << out.str();
    ASSERT_TRUE(
        waitFor([&] { return out.str().find("retained command |die|") != std::string::npos; }, 10s,
                [&] { pub->poll(); }))
        << out.str();
    // Cleared while connected: arrives empty.
    const pid_t clear = spawnProgram({"mosquitto_pub", "-h", "127.0.0.1", "-p",
                                      std::to_string(broker.port()), "-t", cmd, "-n", "-r"});
    ASSERT_EQ(waitExit(clear, 10s), 0);
    // A command published retained while connected is refused as well.
    ASSERT_TRUE(publishMessage(broker.port(), cmd, "stop", true));
    ASSERT_TRUE(publishMessage(broker.port(), cmd, "stop"));
    ASSERT_TRUE(waitFor([&] { return !handlers.calls.empty(); }, 10s, [&] { pub->poll(); }))
        << out.str();
    pub->poll();
    EXPECT_EQ(dies, 0);
    EXPECT_EQ(handlers.calls, (std::vector<std::string>{"StartStop"}));
    // The clear arrives flagged retained (retain as published): refused either way.
    EXPECT_NE(out.str().find(" command || on " + cmd + " ignored"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("MQTT: retained command |stop| on " + cmd + " ignored"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("MQTT: command |stop| on " + cmd), std::string::npos) << out.str();
}

// Two MQTT 5 requesters each get their own answer on their response topic
// with their correlation data; a 3.1.1 requester's goes to <topic>/cmd/reply.
TEST_F(PublisherTest, Mqtt5RequestersGetTheirReplyWithTheirCorrelation) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    FakeHandlers handlers(wmv);
    wmv.acquire = false;
    wmv.publish.commands = PublishConfig::Commands::All;
    makePublisher(broker.port(), &handlers);
    ASSERT_TRUE(connect()) << out.str();
    Subscriber replies(broker.port(), "lab/#", 2, 10, {"-V", "mqttv5", "-F", "%t %D %p"});
    Subscriber plain(broker.port(), kTopic + "/cmd/reply", 1, 10);
    std::this_thread::sleep_for(300ms); // the subscriptions on their way
    std::size_t sent = 0;
    for (const auto& [topic, id, request] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"lab/alice", "a-17", "start"}, {"lab/bob", "b-4", "stop"}}) {
        const pid_t p =
            spawnProgram({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()),
                          "-V", "mqttv5", "-t", kTopic + "/cmd", "-m", request, "-D", "publish",
                          "response-topic", topic, "-D", "publish", "correlation-data", id});
        ASSERT_EQ(waitExit(p, 10s), 0);
        ++sent;
        ASSERT_TRUE(
            waitFor([&] { return handlers.calls.size() >= sent; }, 10s, [&] { pub->poll(); }));
    }
    ASSERT_TRUE(publishMessage(broker.port(), kTopic + "/cmd", "stop")); // stopped: an error
    waitFor([&] { return replies.done() && plain.done(); }, 10s, [&] { pub->poll(); });
    auto lines = replies.lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"lab/alice a-17 OK:", "lab/bob b-4 OK:"}));
    EXPECT_EQ(plain.lines(), (std::vector<std::string>{kTopic + "/cmd/reply ERR: not running"}));
}

// A reading that is not good is said at once, with its reason and no
// values, then again at most once a second while it lasts; a good one
// follows as soon as there is one.
TEST_F(PublisherTest, NotGoodReadingsAreSaidAtOnceThenOnceASecond) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    makePublisher(broker.port());
    pub->setMaxDelay(60s); // every message counted below is to arrive, late or not
    ASSERT_TRUE(connect()) << out.str();
    Subscriber sub(broker.port(), kTopic + "/reading", 4, 20);
    std::this_thread::sleep_for(300ms); // the subscription on its way
    const auto before = pub->offered();
    wmv.reading_reason = ReadingReason::no_signal;
    hand(true);
    EXPECT_EQ(pub->offered(), before + 1);
    for (int i = 0; i < 9; ++i) { // 0.9 s of display steps and polls
        now += 0.1;
        hand(true);
        pub->poll();
    }
    EXPECT_EQ(pub->offered(), before + 1);
    now += 0.15; // 1.05 s after the first: the next one
    hand(true);
    EXPECT_EQ(pub->offered(), before + 2);
    wmv.reading_reason = ReadingReason::saturated; // a new reason: at once
    hand(true);
    EXPECT_EQ(pub->offered(), before + 3);
    wmv.reading_reason = ReadingReason::good;
    measure();
    EXPECT_EQ(pub->offered(), before + 4);
    waitFor([&] { return sub.done(); }, 10s, [&] { pub->poll(); });
    const auto lines = sub.lines();
    ASSERT_EQ(lines.size(), 4u) << out.str();
    const char* reasons[] = {"no_signal", "no_signal", "saturated"};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(
                                                          payloadOf(lines[i], kTopic + "/reading")))
                                  .object();
        EXPECT_EQ(o["good"], QJsonValue(false)) << lines[i];
        EXPECT_EQ(o["reason"].toString(), reasons[i]) << lines[i];
        EXPECT_TRUE(o["nm_vac"].isNull()) << lines[i];
        EXPECT_TRUE(o["THz"].isNull()) << lines[i];
        EXPECT_EQ(o["serial"].toString(), "W2001");
    }
    const QJsonObject good =
        QJsonDocument::fromJson(QByteArray::fromStdString(payloadOf(lines[3], kTopic + "/reading")))
            .object();
    EXPECT_EQ(good["good"], QJsonValue(true));
    EXPECT_TRUE(good["reason"].isNull());
    EXPECT_DOUBLE_EQ(good["nm_raw"].toDouble(), wmv.wavelength);
}

TEST_F(PublisherTest, HomeAssistantDiscoveryIsRetained) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    publishExtras().haDiscovery = true;
    makePublisher(broker.port());
    ASSERT_TRUE(connect()) << out.str();
    const QJsonObject c =
        QJsonDocument::fromJson(
            QByteArray::fromStdString(
                retained(broker.port(), "homeassistant/sensor/vekwave_W2001/nm_vac/config")))
            .object();
    ASSERT_FALSE(c.isEmpty());
    EXPECT_EQ(c["state_topic"].toString(), QString::fromStdString(kTopic + "/reading"));
    EXPECT_EQ(c["availability_topic"].toString(), QString::fromStdString(kTopic + "/status"));
    EXPECT_EQ(c["unit_of_measurement"].toString(), "nm");
    EXPECT_EQ(c["unique_id"].toString(), "vekwave_W2001_nm_vac");
    EXPECT_EQ(c["device"].toObject()["identifiers"].toArray().first().toString(), "vekwave_W2001");
    EXPECT_NE(retained(broker.port(), "homeassistant/sensor/vekwave_W2001/state/config"), "");
}

namespace {

// The "dropped" count and the raw wavelength of a reading message line.
struct Sent {
    double raw = 0.0;
    double dropped = -1.0;
};
Sent sentOf(const std::string& line) {
    const QJsonObject o =
        QJsonDocument::fromJson(QByteArray::fromStdString(payloadOf(line, kTopic + "/reading")))
            .object();
    return {o["nm_raw"].toDouble(), o.contains("dropped") ? o["dropped"].toDouble() : -1.0};
}

} // namespace

// A sender that cannot go on (held by the test, or the broker stopped with
// SIGSTOP): the ring fills and stays full, every further reading is dropped
// and counted at once (offered = published + dropped + waiting, exactly), the
// offering never waits; once it goes on, everything waiting is sent and the
// next messages carry the total of dropped readings.
TEST_F(PublisherTest, StalledSenderOrBrokerDropsAndCountsEveryReading) {
    for (const bool stopBroker : {false, true}) {
        SCOPED_TRACE(stopBroker ? "broker stopped (SIGSTOP)" : "sender held");
        MosquittoBroker broker;
        ASSERT_TRUE(broker.running());
        wmv.publish.every = PublishConfig::Every::Measurement;
        makePublisher(broker.port());
        pub->setMaxDelay(60s); // nothing dropped for its age: only for want of room
        ASSERT_TRUE(connect()) << out.str();
        const std::size_t capacity = pub->ringCapacity();
        auto offer = [&] {
            *wmv.last_good_time += 0.001;
            wmv.wavelength += 1e-7;
            hand(false);
        };
        auto accounted = [&] {
            return pub->offered() == pub->published() + pub->dropped() + pub->pending();
        };

        if (stopBroker) {
            ASSERT_EQ(::kill(broker.pid(), SIGSTOP), 0);
            // The socket and libmosquitto's short queue fill first, then the
            // ring, which stays full (a sender that could go on would have
            // emptied some of it in 200 ms).
            auto stuck = [&] {
                return pub->pending() == capacity && pub->backlog() >= pub->maxBacklog();
            };
            ASSERT_TRUE(waitFor(stuck, 30s, [&] {
                for (std::size_t i = 0; i < capacity + 50; ++i)
                    offer();
                std::this_thread::sleep_for(200ms);
            }));
        } else {
            pub->holdSender(true);
        }
        const std::uint64_t published = pub->published();
        const std::uint64_t dropped = pub->dropped();
        const std::uint64_t offered = pub->offered();
        constexpr int kMore = 3000;
        for (int i = 0; i < kMore; ++i)
            offer();
        EXPECT_EQ(pub->pending(), capacity);
        EXPECT_EQ(pub->offered(), offered + kMore);
        EXPECT_EQ(pub->published(), published);
        EXPECT_EQ(pub->dropped(), dropped + kMore - (stopBroker ? 0 : capacity));
        EXPECT_TRUE(accounted());
        if (!stopBroker) {
            EXPECT_EQ(pub->dropped(), static_cast<std::uint64_t>(kMore) - capacity);
        }

        if (stopBroker)
            ASSERT_EQ(::kill(broker.pid(), SIGCONT), 0);
        else
            pub->holdSender(false);
        ASSERT_TRUE(waitFor([&] { return pub->settled(); }, 20s)) << out.str();
        EXPECT_EQ(pub->dropped(), dropped + kMore - (stopBroker ? 0 : capacity));
        EXPECT_TRUE(pub->connected());
        std::this_thread::sleep_for(500ms); // what waited goes through the broker
        Subscriber sub(broker.port(), kTopic + "/reading", 3, 20);
        std::this_thread::sleep_for(300ms); // the subscription on its way
        std::vector<double> raws;
        for (int i = 0; i < 3; ++i) {
            offer();
            raws.push_back(wmv.wavelength);
        }
        const auto lines = sub.lines();
        ASSERT_EQ(lines.size(), 3u) << out.str();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Sent s = sentOf(lines[i]);
            EXPECT_EQ(s.raw, raws[i]) << lines[i];
            EXPECT_EQ(s.dropped, static_cast<double>(pub->dropped())) << lines[i];
        }
        EXPECT_TRUE(pub->settled());
        pub->finish();
        EXPECT_NE(out.str().find(std::to_string(pub->dropped()) + " dropped"), std::string::npos)
            << out.str();
        pub.reset();
    }
}

// At a steady rate with the broker up, every reading offered arrives, once
// and in order (its sequence number from its time), none dropped.
TEST_F(PublisherTest, EveryReadingArrivesOnceAndInOrderAtASteadyRate) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    wmv.publish.every = PublishConfig::Every::Measurement;
    makePublisher(broker.port());
    pub->setMaxDelay(60s); // a busy test machine may delay, but not lose
    ASSERT_TRUE(connect()) << out.str();
    constexpr int kReadings = 2000;
    Subscriber sub(broker.port(), kTopic + "/reading", kReadings, 60);
    std::this_thread::sleep_for(300ms); // the subscription on its way
    const double t0 = 1700000000.0;     // 2023-11-14T22:13:20Z
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kReadings; ++i) {
        // 2000 readings a second, in bursts of ten.
        if (i % 10 == 0) std::this_thread::sleep_until(start + std::chrono::microseconds(500 * i));
        wmv.last_good_time = t0 + i * 0.001;
        wmv.wavelength = 780.0 + i * 1e-7;
        hand(false);
        pub->poll();
    }
    const auto lines = sub.lines(60s);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kReadings)) << pub->dropped() << " dropped\n"
                                                                 << out.str();
    for (int i = 0; i < kReadings; ++i) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(
                                                          payloadOf(lines[i], kTopic + "/reading")))
                                  .object();
        // "2023-11-14T22:13:SS.ffffffZ": the sequence from the seconds.
        const QString time = o["time"].toString();
        ASSERT_TRUE(time.startsWith("2023-11-14T22:13:")) << lines[i];
        const int seq = static_cast<int>(std::lround((time.mid(17, 9).toDouble() - 20.0) * 1000));
        ASSERT_EQ(seq, i) << lines[i];
        EXPECT_EQ(o["dropped"].toDouble(-1), 0.0) << lines[i];
    }
    EXPECT_EQ(pub->dropped(), 0u);
    EXPECT_EQ(pub->published(), static_cast<std::uint64_t>(kReadings));
}
