// Commands over MQTT against Debian's mosquitto broker on a loopback port,
// with a libmosquitto client of the test's own (MqttProbe) whose
// acknowledgements the test waits on: mqtt_commands = read refuses what
// steers (one log line for a burst) and answers the rest, no subscribes to
// nothing (the broker's own log of subscriptions says so); a flood of
// 100,000 commands leaves at most kMaxCommands waiting, the rest dropped and
// counted, and each poll() carries out at most kCommandBudget; a flood of
// retained and empty ones is counted, with a few log lines.
#include "../server/fake_handlers.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_probe.h"

#include "core/publishextras.h"
#include "core/wmv.h"
#include "core/wmvreading.h"
#include "publish/publisher.h"
#include "server/access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using publish::Publisher;
using Commands = PublishConfig::Commands;

namespace {

const std::string kTopic = "vekwave/W2001";
const std::string kCmd = kTopic + "/cmd";
const std::string kReply = kTopic + "/cmd/reply";

// Polls `cond` until it holds or the deadline passes, running `each` first.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout,
             const std::function<void()>& each = {}) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (each) each();
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return cond();
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::size_t onTopic(const std::vector<MqttProbe::Message>& messages, const std::string& topic) {
    return static_cast<std::size_t>(
        std::count_if(messages.begin(), messages.end(),
                      [&](const MqttProbe::Message& m) { return m.topic == topic; }));
}

class MqttCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        wmv.serial = "W2001";
        wmv.wmversion = 0x026;
        wmv.wavelength = 780.2412345678;
        wmv.last_good_time = 1700000000.0;
        wmv.reading_reason = ReadingReason::good;
        wmv.acquire = true;
        wmv.publish.host = "127.0.0.1";
        handlers.publish(); // the measurement's latest reading, good
        publishExtras() = PublishExtras{};
    }
    // A publisher with these commands, connected and (unless no) subscribed
    // to the command topic, as the broker acknowledged.
    bool startPublisher(int port, Commands commands) {
        wmv.publish.port = port;
        wmv.publish.commands = commands;
        pub = std::make_unique<Publisher>(wmv, &handlers, out);
        pub->setDieAction([this] { ++dies; });
        if (!pub->start()) return false;
        return waitFor(
            [&] {
                return pub->connected() && (commands == Commands::No || pub->commandsSubscribed());
            },
            10s, [&] { pub->poll(); });
    }
    // One new good reading handed over as the bus hands it.
    void measure() {
        *wmv.last_good_time += 0.01;
        wmv.wavelength += 1e-7;
        Reading r = makeReading(wmv);
        r.display = true;
        pub->onReading(r);
    }

    Wmv wmv;
    FakeHandlers handlers{wmv};
    int dies = 0;
    std::ostringstream out;
    std::unique_ptr<Publisher> pub;
};

} // namespace

// With read, every command that steers is answered "ERR: not permitted" (the
// TCP server's reply to a peer it does not permit) and never reaches the
// handlers, die included; a burst of them is one log line. A command that
// only reads is carried out and answered.
TEST_F(MqttCommandsTest, ReadRefusesSteeringCommandsWithOneLogLineAndAnswersTheRest) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    ASSERT_TRUE(startPublisher(broker.port(), Commands::Read)) << out.str();
    MqttProbe probe(broker.port());
    ASSERT_TRUE(probe.connected());
    ASSERT_TRUE(probe.subscribe(kReply));

    std::vector<std::string> steering(20, "start");
    for (const char* c : {"stop", "die", "kill", "exposure,5", "twod,1", "fast", "drift,0"})
        steering.push_back(c);
    for (const std::string& c : steering)
        ASSERT_TRUE(probe.publish(kCmd, c));
    ASSERT_TRUE(probe.publish(kCmd, "wave"));
    ASSERT_TRUE(probe.waitPublished(10s));
    const std::size_t total = steering.size() + 1;
    std::vector<MqttProbe::Message> replies;
    ASSERT_TRUE(waitFor([&] { return onTopic(probe.messages(), kReply) >= total; }, 20s,
                        [&] { pub->poll(); }))
        << out.str();
    for (const MqttProbe::Message& m : probe.messages())
        if (m.topic == kReply) replies.push_back(m);
    ASSERT_EQ(replies.size(), total);
    for (std::size_t i = 0; i < steering.size(); ++i)
        EXPECT_EQ(replies[i].payload, wmserver::kErrNotPermitted) << steering[i];
    EXPECT_EQ(replies.back().payload.rfind("OK: ", 0), 0u) << replies.back().payload;

    EXPECT_TRUE(handlers.calls.empty()) << handlers.calls.front();
    EXPECT_EQ(dies, 0);
    EXPECT_TRUE(wmv.acquire);
    EXPECT_EQ(pub->commandsRefused(), steering.size());
    EXPECT_EQ(pub->commandsRun(), 1u);
    // The burst: one line, naming the first command refused.
    EXPECT_EQ(count(out.str(), "refused"), 1u) << out.str();
    EXPECT_NE(out.str().find("MQTT: command |start| on " + kCmd +
                             " refused: it steers, and mqtt_commands = read"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("MQTT: command |wave| on " + kCmd), std::string::npos) << out.str();
}

// Which subscriptions the broker made, from its own log (log_dest topic): the
// program subscribes to <topic>/cmd with read and all, and to nothing with
// no. A reading published after the connection is the marker: the broker
// handles one client's packets in order, and the subscription, if any, was
// sent before it.
TEST_F(MqttCommandsTest, NoSubscribesToNothing) {
    MosquittoBroker broker(std::nullopt, 0, {"log_dest topic", "log_type subscribe"});
    ASSERT_TRUE(broker.running());
    MqttProbe probe(broker.port());
    ASSERT_TRUE(probe.connected());
    const std::string logTopic = "$SYS/broker/log/M/subscribe";
    ASSERT_TRUE(probe.subscribe(logTopic));
    ASSERT_TRUE(probe.subscribe(kTopic + "/reading"));
    const std::string client = "vekwave-W2001-" + std::to_string(::getpid());
    for (const Commands mode : {Commands::No, Commands::Read, Commands::All}) {
        SCOPED_TRACE(commandsText(mode));
        const std::size_t before = probe.messages().size();
        ASSERT_TRUE(startPublisher(broker.port(), mode)) << out.str();
        measure();
        ASSERT_TRUE(probe.waitMessages(
            [&](const std::vector<MqttProbe::Message>& m) {
                return std::any_of(
                    m.begin() + static_cast<std::ptrdiff_t>(before), m.end(),
                    [&](const MqttProbe::Message& x) { return x.topic == kTopic + "/reading"; });
            },
            10s))
            << out.str();
        std::vector<std::string> subscriptions;
        const auto messages = probe.messages();
        for (auto m = messages.begin() + static_cast<std::ptrdiff_t>(before);
             m != messages.end() && m->topic != kTopic + "/reading"; ++m)
            if (m->topic == logTopic && m->payload.find(" " + client + " ") != std::string::npos)
                subscriptions.push_back(m->payload.substr(m->payload.find(client)));
        if (mode == Commands::No) {
            EXPECT_TRUE(subscriptions.empty()) << subscriptions.front();
            EXPECT_FALSE(pub->commandsSubscribed());
        } else {
            EXPECT_EQ(subscriptions, std::vector<std::string>{client + " 1 " + kCmd});
        }
        pub.reset();
    }
}

// 100,000 commands at once while the measurement's thread does not poll:
// the client keeps at most kMaxCommands, drops and counts every other one,
// and says so in one log line (at most every 10 s) and in the status tip.
// Then each poll carries out at most kCommandBudget; the queue is empty
// after kMaxCommands / kCommandBudget polls, and a new command is answered.
TEST_F(MqttCommandsTest, FloodKeepsTheQueueBoundedAndEachPollsWorkSmall) {
    // The broker itself drops nothing for this client (no queue limit), so
    // that every command reaches the program and the counts are exact.
    MosquittoBroker broker(std::nullopt, 0, {"max_queued_messages 0"});
    ASSERT_TRUE(broker.running());
    ASSERT_TRUE(startPublisher(broker.port(), Commands::All)) << out.str();
    std::string tip;
    pub->setTipChanged([&](const std::string& t) { tip = t; });
    MqttProbe probe(broker.port());
    ASSERT_TRUE(probe.connected());
    ASSERT_TRUE(probe.subscribe(kReply));

    constexpr std::uint64_t kFlood = 100000;
    for (std::uint64_t i = 0; i < kFlood; ++i)
        ASSERT_TRUE(probe.publish(kCmd, "wave"));
    ASSERT_TRUE(probe.waitPublished(60s));
    ASSERT_TRUE(waitFor([&] { return pub->commandCounts().received == kFlood; }, 60s))
        << pub->commandCounts().received;
    const publish::MqttClient::CommandCounts c = pub->commandCounts();
    EXPECT_EQ(c.peak, publish::kMaxCommands);
    EXPECT_EQ(c.waiting, publish::kMaxCommands);
    EXPECT_EQ(c.dropped, kFlood - publish::kMaxCommands);
    EXPECT_EQ(c.ignored, 0u);
    EXPECT_EQ(pub->commandsRun(), 0u);

    std::size_t polls = 0;
    while (pub->commandCounts().waiting > 0 && polls < 10 * publish::kMaxCommands) {
        const std::uint64_t run = pub->commandsRun();
        pub->poll();
        ++polls;
        ASSERT_LE(pub->commandsRun() - run, publish::kCommandBudget) << "poll " << polls;
    }
    EXPECT_EQ(polls, publish::kMaxCommands / publish::kCommandBudget);
    EXPECT_EQ(pub->commandsRun(), publish::kMaxCommands);
    EXPECT_EQ(pub->commandCounts().peak, publish::kMaxCommands);
    ASSERT_TRUE(probe.waitMessages(
        [](const std::vector<MqttProbe::Message>& m) { return m.size() >= publish::kMaxCommands; },
        20s));

    // The queue works again: a requester gets its answer.
    MqttProbe requester(broker.port());
    ASSERT_TRUE(requester.connected());
    ASSERT_TRUE(requester.subscribe("lab/me"));
    ASSERT_TRUE(requester.publish(kCmd, "wave,THz", 0, "lab/me", "q-2"));
    ASSERT_TRUE(waitFor([&] { return onTopic(requester.messages(), "lab/me") == 1; }, 10s,
                        [&] { pub->poll(); }))
        << out.str();
    EXPECT_EQ(requester.messages().front().correlation, "q-2");
    EXPECT_EQ(requester.messages().front().payload.rfind("OK: ", 0), 0u);

    // One report of the dropped commands, whatever their number; the tip.
    const std::string dropped = std::to_string(kFlood - publish::kMaxCommands);
    EXPECT_EQ(count(out.str(), "commands dropped"), 1u) << out.str();
    EXPECT_NE(
        out.str().find("MQTT: " + dropped + " commands dropped (more than 256 waiting) so far\n"),
        std::string::npos)
        << out.str();
    EXPECT_LT(count(out.str(), "\n"), 40u) << out.str();
    EXPECT_NE(tip.find(dropped + " commands dropped"), std::string::npos) << tip;
}

// Retained commands and empty messages, a hundred of them: none is carried
// out or queued, each is counted, and the log has at most five lines about
// them (ten seconds' worth) and one report of the count.
TEST_F(MqttCommandsTest, RetainedAndEmptyFloodIsCountedNotLoggedLineByLine) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    ASSERT_TRUE(startPublisher(broker.port(), Commands::All)) << out.str();
    MqttProbe probe(broker.port());
    ASSERT_TRUE(probe.connected());
    constexpr std::uint64_t kEach = 50;
    for (std::uint64_t i = 0; i < kEach; ++i) {
        ASSERT_TRUE(probe.publishRetained(kCmd, "die"));
        ASSERT_TRUE(probe.publish(kCmd, ""));
    }
    ASSERT_TRUE(probe.waitPublished(10s));
    ASSERT_TRUE(waitFor([&] { return pub->commandCounts().ignored == 2 * kEach; }, 20s,
                        [&] { pub->poll(); }))
        << pub->commandCounts().ignored << "\n"
        << out.str();
    const publish::MqttClient::CommandCounts c = pub->commandCounts();
    EXPECT_EQ(c.received, 0u);
    EXPECT_EQ(c.peak, 0u);
    EXPECT_EQ(pub->commandsRun(), 0u);
    EXPECT_EQ(dies, 0);
    EXPECT_TRUE(handlers.calls.empty());
    EXPECT_LE(count(out.str(), " command |"), 5u) << out.str();
    EXPECT_GE(count(out.str(), "retained command |die| on " + kCmd + " ignored"), 1u) << out.str();
    // The count's report: once, however many came (then at most every 10 s).
    EXPECT_EQ(count(out.str(), "retained or empty commands ignored so far"), 1u) << out.str();
}
