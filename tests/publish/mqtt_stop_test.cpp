// The orderly end keeps its time-out whatever the broker does: after a
// reconnection (the broker restarted on its port), with the broker stopped
// (SIGSTOP) and the connection's socket full, MqttClient::stop(timeout) and
// Publisher::finish() return within their time-outs plus a small margin, as
// the test's own monotonic clock measures them. systemd's stop waits on this.
#include "support/mosquitto_broker.h"

#include "core/publishextras.h"
#include "core/wmv.h"
#include "core/wmvreading.h"
#include "publish/mqttclient.h"
#include "publish/publisher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kTopic = "vekwave/W2001";
// Beyond the time-out: joining the cancelled network thread, the sender's
// last look at the ring, a loaded test machine.
constexpr auto kMargin = 700ms;

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout,
             const std::function<void()>& each = {}) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (each) each();
        if (cond()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return cond();
}

// The broker stopped with SIGSTOP for the guard's life, continued after it
// (so that it can be ended by its pid).
class Stalled {
public:
    explicit Stalled(pid_t pid) : pid_(pid), ok_(::kill(pid, SIGSTOP) == 0) {}
    ~Stalled() { ::kill(pid_, SIGCONT); }
    bool ok() const { return ok_; }

private:
    pid_t pid_;
    bool ok_;
};

std::chrono::milliseconds since(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
}

} // namespace

TEST(MqttStop, ClientStopKeepsItsTimeOutAfterAReconnectionWithAStalledBroker) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    publish::MqttClient::Options o;
    o.host = "127.0.0.1";
    o.port = broker.port();
    o.clientId = "stop-test";
    o.statusTopic = kTopic + "/status";
    publish::MqttClient client(o);
    std::string error;
    ASSERT_TRUE(client.start(error)) << error;
    ASSERT_TRUE(waitFor([&] { return client.connected(); }, 10s));

    // The broker drops the client and comes back: the client reconnects.
    ASSERT_TRUE(broker.restart());
    ASSERT_TRUE(waitFor([&] { return client.connected() && client.connections() == 2; }, 20s));

    // Stalled, with the socket and libmosquitto's queue full: the
    // disconnection cannot be handed over.
    Stalled stalled(broker.pid());
    ASSERT_TRUE(stalled.ok());
    const std::string payload(128 * 1024, 'x');
    auto stuck = [&] { return client.backlog() >= client.maxQueued(); };
    ASSERT_TRUE(waitFor(stuck, 30s, [&] {
        while (client.publish(kTopic + "/reading", payload)) {
        }
        std::this_thread::sleep_for(200ms);
    }));
    ASSERT_TRUE(client.connected());

    const auto timeout = 1000ms;
    const auto t0 = Clock::now();
    client.stop(timeout);
    const auto took = since(t0);
    EXPECT_LT(took.count(), (timeout + kMargin).count()) << "ms";
    EXPECT_FALSE(client.connected());
}

TEST(MqttStop, PublisherFinishKeepsItsTimeOutAfterAReconnectionWithAStalledBroker) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    publishExtras() = PublishExtras{};
    Wmv wmv;
    wmv.serial = "W2001";
    wmv.wmversion = 0x026;
    wmv.wavelength = 780.2412345678;
    wmv.last_good_time = 1700000000.0;
    wmv.reading_reason = ReadingReason::good;
    wmv.acquire = true;
    wmv.publish.host = "127.0.0.1";
    wmv.publish.port = broker.port();
    wmv.publish.every = PublishConfig::Every::Measurement;
    std::ostringstream out;
    publish::Publisher pub(wmv, nullptr, out);
    auto measure = [&] {
        *wmv.last_good_time += 0.001;
        wmv.wavelength += 1e-7;
        pub.onReading(makeReading(wmv));
        pub.poll();
    };
    ASSERT_TRUE(pub.start()) << out.str();
    ASSERT_TRUE(waitFor([&] { return pub.connected(); }, 10s, [&] { pub.poll(); })) << out.str();

    ASSERT_TRUE(broker.restart());
    ASSERT_TRUE(waitFor([&] { return !pub.connected(); }, 10s, measure)) << out.str();
    ASSERT_TRUE(waitFor([&] { return pub.connected(); }, 20s, measure)) << out.str();

    // Readings keep coming while the broker takes nothing: libmosquitto's
    // queue and the socket fill.
    Stalled stalled(broker.pid());
    ASSERT_TRUE(stalled.ok());
    ASSERT_TRUE(waitFor([&] { return pub.backlog() >= pub.maxBacklog(); }, 30s,
                        [&] {
                            for (int i = 0; i < 500; ++i)
                                measure();
                        }))
        << out.str();
    ASSERT_TRUE(pub.connected());

    // finish() waits at most MqttClient::stop's default, 2 s, for the broker.
    const auto t0 = Clock::now();
    pub.finish();
    const auto took = since(t0);
    EXPECT_LT(took.count(), (2000ms + kMargin).count()) << "ms\n" << out.str();
    EXPECT_TRUE(pub.settled());
}
