// The instrument falling silent, as every consumer of the reading passes it
// on: vekwave --headless against orvemu, with its web server and MQTT
// publishing to a broker of the test's own, in 2-D and in 1-D. Three ways the
// link goes: the instrument leaves a command unanswered (emu,stall,1: the
// program waits seconds for the reply), it closes every connection
// (emu,drop), and its process is killed and started again on the same port.
// For each, measured on the monotonic clock from the moment the fault is
// made:
//  - /api/reading says good:false, reason link_lost, /metrics
//    vekwave_reading_good 0 with the state link_lost, and an MQTT reading says
//    link_lost, each within F + 0.5 s, F being the freshness limit
//    max(display interval, exposure + 0.05 s) + 1 s;
//  - no consumer passes on a value while the reading is not good, nor a good
//    reading between link_lost and the instrument answering again;
//  - all three are good again within 2 s of the instrument answering (the
//    stall: when the program gives up waiting and asks again, as its error
//    stream says; the drop: at once, its port still listening; the kill: when
//    the new process listens).
// /api/reading is polled every 50 ms, /metrics beside it; MQTT messages are
// stamped as they arrive.
#include "e2e_support.h"

#include "support/mosquitto_broker.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kIntervalS = 0.1; // the display interval of e2e::Vekwave's configuration
constexpr double kLateS = 0.5;     // link_lost within F + this
constexpr double kRecoverS = 2.0;  // good again within this of the instrument answering
constexpr auto kPollEvery = 50ms;  // /api/reading and /metrics
constexpr double kGiveUpS = 30.0;  // a case ends at the latest this long after its fault

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The freshness limit for a reading measured with this exposure: the
// display interval or one measurement (exposure and the row's transfer),
// whichever is longer, and a second of grace.
double freshLimitS(double exposureMs) {
    return std::max(kIntervalS, exposureMs / 1000.0 + 0.05) + 1.0;
}

// GET target from 127.0.0.1:port (Connection: close); the body, or none.
std::optional<std::string> httpGet(int port, const std::string& target) {
    const int fd = connectLoopback(port, 2.0);
    if (fd < 0) return std::nullopt;
    const std::string req =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        ::close(fd);
        return std::nullopt;
    }
    std::string all;
    const auto end = Clock::now() + 2s;
    char buf[16384];
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        all.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (all.rfind("HTTP/1.1 200", 0) != 0) return std::nullopt;
    const auto split = all.find("\r\n\r\n");
    if (split == std::string::npos) return std::nullopt;
    return all.substr(split + 4);
}

// What a consumer says at one moment.
struct Said {
    bool valid = false;
    bool good = false;
    std::string reason;    // "" when good
    bool anyValue = false; // a wavelength (or any of its values) is passed on
    double exposureMs = 0.0;
    double linkLostCount = -1.0; // /metrics: not-good readings for link_lost so far
};

// A reading's JSON (/api/reading, MQTT).
Said fromReadingJson(const std::string& text) {
    Said s;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    if (o.isEmpty() || !o.contains("good")) return s;
    s.valid = true;
    s.good = o["good"].toBool();
    s.reason = o["reason"].isString() ? o["reason"].toString().toStdString() : "";
    for (const char* key : {"nm_vac", "nm_air", "nm_raw", "THz", "cm-1", "width_pm",
                            "laser_width_pm", "uncertainty_pm"})
        if (!o[key].isNull()) s.anyValue = true;
    s.exposureMs = o["exposure_ms"].toDouble();
    return s;
}

// /metrics: the good gauge, the state sample that is 1, value samples.
Said fromMetrics(const std::string& text) {
    Said s;
    std::istringstream in(text);
    std::string line;
    bool sawGood = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line == "vekwave_reading_good 1") sawGood = s.good = true;
        if (line == "vekwave_reading_good 0") sawGood = true;
        const std::string state = "vekwave_reading_state{state=\"";
        if (line.rfind(state, 0) == 0 && line.size() > 2 &&
            line.compare(line.size() - 2, 2, " 1") == 0) {
            const auto close = line.find('"', state.size());
            const std::string token = line.substr(state.size(), close - state.size());
            s.reason = token == "good" ? "" : token;
        }
        const std::string counter = "vekwave_bad_readings_total{reason=\"link_lost\"} ";
        if (line.rfind(counter, 0) == 0)
            s.linkLostCount = std::strtod(line.c_str() + counter.size(), nullptr);
        for (const char* name : {"vekwave_wavelength_vacuum_meters ", "vekwave_frequency_hertz ",
                                 "vekwave_linewidth_meters ", "vekwave_uncertainty_meters "})
            if (line.rfind(name, 0) == 0) s.anyValue = true;
    }
    s.valid = sawGood;
    return s;
}

// Every reading the program publishes, stamped on arrival (libmosquitto's
// network thread).
class MqttReadings {
public:
    explicit MqttReadings(int port) {
        mosquitto_lib_init();
        m_ = mosquitto_new(nullptr, true, this);
        mosquitto_connect_callback_set(m_, [](mosquitto* m, void*, int rc) {
            if (rc == 0) mosquitto_subscribe(m, nullptr, "vekwave/+/reading", 0);
        });
        mosquitto_message_callback_set(
            m_, [](mosquitto*, void* self, const mosquitto_message* msg) {
                auto* me = static_cast<MqttReadings*>(self);
                const std::string payload(static_cast<const char*>(msg->payload),
                                          static_cast<std::size_t>(msg->payloadlen));
                std::lock_guard<std::mutex> lock(me->mutex_);
                me->messages_.push_back({Clock::now(), fromReadingJson(payload)});
            });
        ok_ = mosquitto_connect(m_, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
              mosquitto_loop_start(m_) == MOSQ_ERR_SUCCESS;
    }
    ~MqttReadings() {
        mosquitto_disconnect(m_);
        mosquitto_loop_stop(m_, true);
        mosquitto_destroy(m_);
        mosquitto_lib_cleanup();
    }
    bool ok() const { return ok_; }

    struct Message {
        Clock::time_point at;
        Said said;
    };
    // The messages that arrived at or after t.
    std::vector<Message> since(Clock::time_point t) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Message> out;
        for (const auto& m : messages_)
            if (m.at >= t) out.push_back(m);
        return out;
    }

private:
    mosquitto* m_ = nullptr;
    bool ok_ = false;
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
};

std::string fileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

enum class Fault { stall, drop, kill };

const char* nameOf(Fault f) {
    switch (f) {
    case Fault::stall:
        return "emu,stall,1";
    case Fault::drop:
        return "emu,drop";
    case Fault::kill:
        return "SIGKILL and restart";
    }
    return "";
}

// When each consumer first said something, measured from the fault.
struct Times {
    std::optional<double> reading, metrics, mqtt;
    bool all() const { return reading && metrics && mqtt; }
    std::string text() const {
        auto one = [](const std::optional<double>& t) {
            char buf[32];
            if (!t) return std::string("never");
            std::snprintf(buf, sizeof buf, "%.3f s", *t);
            return std::string(buf);
        };
        return "/api/reading " + one(reading) + ", /metrics " + one(metrics) + ", MQTT " +
               one(mqtt);
    }
};

class LinkRig {
public:
    explicit LinkRig(bool fit2d) : fit2d_(fit2d) {}

    bool start(std::string& why) {
        emu_ = std::make_unique<OrvemuProcess>(3, QStringList{"--timing", "real"});
        if (!emu_->ok()) return why = "orvemu did not start", false;
        emuPort_ = emu_->port();
        if (!broker_.running()) return why = "mosquitto did not start", false;
        mqtt_ = std::make_unique<MqttReadings>(broker_.port());
        if (!mqtt_->ok()) return why = "no MQTT subscriber", false;
        httpPort_ = freePort();
        app_ = std::make_unique<e2e::Vekwave>(
            dir_.path(), emuPort_, freePort(),
            QStringList{"--headless", "--http", QString("127.0.0.1:%1").arg(httpPort_), "--mqtt",
                        QString("127.0.0.1:%1").arg(broker_.port())},
            fit2d_);
        if (!waitAllGood(90.0)) return why = "no good reading in 90 s\n" + app_->output(), false;
        return true;
    }

    // Polls until /api/reading, /metrics and a fresh MQTT message all say good.
    bool waitAllGood(double timeoutS) {
        const auto t0 = Clock::now();
        const auto end = t0 + std::chrono::duration<double>(timeoutS);
        while (Clock::now() < end && app_->running()) {
            const Said r = reading(), m = metrics();
            bool mqttGood = false;
            for (const auto& msg : mqtt_->since(Clock::now() - 500ms))
                mqttGood = msg.said.good;
            if (r.good && m.good && mqttGood) {
                lastExposureMs_ = r.exposureMs;
                return true;
            }
            std::this_thread::sleep_for(kPollEvery);
        }
        return false;
    }

    Said reading() const {
        const auto body = httpGet(httpPort_, "/api/reading");
        return body ? fromReadingJson(*body) : Said{};
    }
    Said metrics() const {
        const auto body = httpGet(httpPort_, "/metrics");
        return body ? fromMetrics(*body) : Said{};
    }

    // One fault, watched to its end.
    void run(Fault fault) {
        SCOPED_TRACE(nameOf(fault));
        ASSERT_TRUE(waitAllGood(30.0)) << "not good before the fault\n" << app_->output();
        const double F = freshLimitS(lastExposureMs_);
        // A state shorter than the gap between two polls can fall between
        // them; /metrics still counts it, as a scraper would see it.
        const double linkLostBefore = metrics().linkLostCount;
        const std::size_t errMark = fileText(dir_.path() + "/vekwave.err").size();
        const std::size_t outMark = fileText(dir_.path() + "/vekwave.out").size();

        e2e::LineClient side;
        if (fault != Fault::kill) {
            ASSERT_TRUE(side.connectTo(emuPort_));
        }
        const auto t0 = Clock::now();
        if (fault == Fault::stall) side.send("emu,stall,1\n");
        if (fault == Fault::drop) side.send("emu,drop\n");
        if (fault == Fault::kill) emu_->kill();

        Times lost, good;
        std::optional<double> answering;           // the instrument answers again (s after t0)
        if (fault == Fault::drop) answering = 0.0; // its port keeps listening
        std::vector<std::string> faults;
        auto note = [&](const std::string& what, double t) {
            char buf[64];
            std::snprintf(buf, sizeof buf, " at %.3f s", t);
            if (faults.size() < 20) faults.push_back(what + buf);
        };
        auto judge = [&](const Said& s, const char* who, std::optional<double>& lostAt,
                         std::optional<double>& goodAt, double t) {
            if (!s.valid) return;
            if (!s.good && s.anyValue)
                note(std::string(who) + " passed on a value while not good", t);
            if (s.good && !s.reason.empty()) note(std::string(who) + " good with a reason", t);
            if (!s.good && s.reason == "link_lost" && !lostAt) lostAt = t;
            if (s.good && lostAt && !answering)
                note(std::string(who) + " good before the instrument answered", t);
            if (s.good && lostAt && answering && !goodAt) goodAt = t;
        };

        std::size_t mqttSeen = 0;
        // The stall: the program gave up on the reply and asks again, as its
        // error stream (or the reconnection's line) says before it asks. Looked
        // at after each observation and before judging it, so that a good
        // reading made after the answer is never taken for one before it.
        auto lookAnswering = [&] {
            if (answering || fault != Fault::stall) return;
            const std::string err = fileText(dir_.path() + "/vekwave.err").substr(errMark);
            const std::string out = fileText(dir_.path() + "/vekwave.out").substr(outMark);
            if (!err.empty() || out.find("reconnect") != std::string::npos)
                answering = seconds(Clock::now() - t0);
        };
        auto next = t0;
        double lastReadingPoll = 0.0, widestPollGap = 0.0;
        while (seconds(Clock::now() - t0) < kGiveUpS) {
            next += kPollEvery;
            double t = seconds(Clock::now() - t0);
            widestPollGap = std::max(widestPollGap, t - lastReadingPoll);
            lastReadingPoll = t;
            const Said r = reading();
            lookAnswering();
            judge(r, "/api/reading", lost.reading, good.reading, t);
            t = seconds(Clock::now() - t0);
            const Said m = metrics();
            lookAnswering();
            judge(m, "/metrics", lost.metrics, good.metrics, t);
            if (!lost.metrics && m.linkLostCount > linkLostBefore) lost.metrics = t;
            const auto messages = mqtt_->since(t0);
            lookAnswering();
            for (; mqttSeen < messages.size(); ++mqttSeen) {
                const auto& msg = messages[mqttSeen];
                judge(msg.said, "MQTT", lost.mqtt, good.mqtt, seconds(msg.at - t0));
            }
            // A link_lost shorter than the widest gap between two polls may
            // fall between them: the MQTT messages (every reading) stand for
            // it, and /api/reading must then be good again.
            if (!lost.reading && lost.mqtt && good.mqtt &&
                *good.mqtt - *lost.mqtt < widestPollGap) {
                std::printf("  (link_lost lasted %.3f s on MQTT, less than the widest gap between "
                            "two /api/reading polls, %.3f s)\n",
                            *good.mqtt - *lost.mqtt, widestPollGap);
                lost.reading = lost.mqtt;
            }
            if (!answering && fault == Fault::kill &&
                (lost.all() || seconds(Clock::now() - t0) > F + kLateS + 2.0)) {
                // Started again on the same port, as a power cycle would.
                emu_ = std::make_unique<OrvemuProcess>(
                    3, QStringList{"--timing", "real", "--port", QString::number(emuPort_)});
                if (!emu_->ok()) {
                    ADD_FAILURE() << "orvemu did not start again on port " << emuPort_;
                    return;
                }
                answering = seconds(Clock::now() - t0);
            }
            if (good.all()) break;
            std::this_thread::sleep_until(std::max(next, Clock::now()));
        }

        std::printf("[%s, %s] F %.3f s; link_lost: %s; instrument answering at %s; good again: "
                    "%s\n",
                    fit2d_ ? "2-D" : "1-D", nameOf(fault), F, lost.text().c_str(),
                    answering ? std::to_string(*answering).c_str() : "never", good.text().c_str());
        std::fflush(stdout);
        for (const auto& f : faults)
            ADD_FAILURE() << f;
        for (const auto& [t, who] :
             {std::pair{lost.reading, "/api/reading"}, std::pair{lost.metrics, "/metrics"},
              std::pair{lost.mqtt, "MQTT"}}) {
            ASSERT_TRUE(t.has_value()) << who << " never said link_lost\n" << app_->output();
            EXPECT_LE(*t, F + kLateS) << who << " said link_lost late";
        }
        ASSERT_TRUE(answering.has_value()) << "the instrument never answered again";
        for (const auto& [t, who] :
             {std::pair{good.reading, "/api/reading"}, std::pair{good.metrics, "/metrics"},
              std::pair{good.mqtt, "MQTT"}}) {
            ASSERT_TRUE(t.has_value()) << who << " never good again\n" << app_->output();
            EXPECT_LE(*t - *answering, kRecoverS) << who << " good again late";
        }
    }

    std::string output() const { return app_ ? app_->output() : std::string(); }

private:
    bool fit2d_;
    QTemporaryDir dir_;
    std::unique_ptr<OrvemuProcess> emu_;
    int emuPort_ = 0;
    MosquittoBroker broker_;
    std::unique_ptr<MqttReadings> mqtt_;
    int httpPort_ = 0;
    std::unique_ptr<e2e::Vekwave> app_;
    double lastExposureMs_ = 0.0;
};

class LinkE2e : public ::testing::TestWithParam<bool> {};

TEST_P(LinkE2e, EveryConsumerSaysLinkLostInTimeAndGoodAgainWhenItAnswers) {
    LinkRig rig(GetParam());
    std::string why;
    ASSERT_TRUE(rig.start(why)) << why;
    for (const Fault f : {Fault::stall, Fault::drop, Fault::kill}) {
        rig.run(f);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Fit, LinkE2e, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? std::string("TwoD") : std::string("OneD");
                         });

} // namespace
