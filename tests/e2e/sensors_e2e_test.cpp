// The instrument's own sensors on the real program: vekwave --headless on
// orvemu (--timing real), its temperature wandering at 13 K/h and its
// pressure as the default scene has it, 2-D and 1-D.
//  - Healthy: at least 99 % of the server's replies are values within 1 pm
//    of the laser.
//  - A failed temperature sensor (it answers -300 °C, and the instrument
//    warms 2 K meanwhile) and an impossible pressure (5000 hPa, 1 hPa): within
//    3 s the server answers sensor_fault (a step whose line fit failed may
//    say low_signal), and so do the JSON (naming the
//    sensor, its value null) and /metrics (the sensor's gauge at 1, its value
//    left out); no value is served meanwhile; the log names the sensor and
//    its value once.
//  - The fault removed: good replies within 3 s, every value within 1 pm.
//  - A pressure jump of 30 hPa: every value within 1 pm, good within 3 s.
#include "e2e_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using namespace e2e;
using namespace std::chrono_literals;

constexpr double kPm = 1e-3;
constexpr double kLaserNm = 780.241209;
// Amplitude of the emulator's temperature wander (two sines, 900 s and 400 s)
// that makes its fastest rate 13 K/h: 0.376 K x (0.7 x 2 pi / 900 s + 0.3 x
// 2 pi / 400 s) = 0.00361 K/s.
constexpr double kWanderFor13KPerHour = 0.376;

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string httpGet(int port, const std::string& path) {
    LineClient c;
    if (!c.connectTo(port)) return {};
    if (!c.send("GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")) return {};
    const std::string all = c.readFor(10.0);
    const std::size_t body = all.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : all.substr(body + 4);
}

double metric(const std::string& text, const std::string& name) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + " ", 0) == 0) return std::strtod(line.c_str() + name.size(), nullptr);
    return NAN;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

const std::regex kValue(R"(OK: \d\d:\d\d:\d\d\.\d (-?\d+\.\d{6})\n)");
const std::regex kNotGood(R"(ERR: no valid measurement: ([a-z_]+)\n)");

struct Tally {
    int replies = 0, values = 0, within = 0;
    double worstPm = 0.0;
    std::map<std::string, int> tokens;
    std::string text() const {
        std::ostringstream o;
        o << replies << " replies, " << values << " values (" << within
          << " within 1 pm, largest error " << worstPm << " pm)";
        for (const auto& [t, n] : tokens)
            o << ", " << t << " x" << n;
        return o.str();
    }
};

class Rig {
public:
    explicit Rig(bool fit2d)
        : fit2d_(fit2d), emu_(fit2d ? 41 : 42, {"--timing", "real", "--wavelength", "780.241209"}) {
    }

    bool start(std::string& why) {
        if (!emu_.ok()) return why = "orvemu did not start", false;
        if (!side_.connectTo(emu_.port())) return why = "no side connection", false;
        if (emu("emu,wander," + std::to_string(kWanderFor13KPerHour)) != "OK")
            return why = "no emu,wander", false;
        serverPort_ = freePort();
        webPort_ = freePort();
        app_ = std::make_unique<Vekwave>(
            dir_.path(), emu_.port(), serverPort_,
            QStringList{"--headless", "--http", QString("127.0.0.1:%1").arg(webPort_)}, fit2d_);
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < end && app_->running() &&
               !client_.connectTo(serverPort_))
            std::this_thread::sleep_for(100ms);
        if (!app_->running()) return why = "vekwave ended\n" + app_->output(), false;
        if (!waitFor([this] { return ask().rfind("OK:", 0) == 0; }, 60.0))
            return why = "no good reading in 60 s\n" + app_->output(), false;
        return true;
    }

    std::string emu(const std::string& cmd) { return e2e::emuCommand(side_, cmd); }
    double truthNm() { return e2e::emuTruthNm(side_); }
    std::string ask() { return client_.ask("wave,nm vac\n", 1, 20); }

    // Polls for `seconds`, each value judged against the truth read just
    // before and after it (the laser drifts a picometre over 90 s).
    Tally poll(double seconds, const std::function<void(const std::string&)>& each = {}) {
        Tally t;
        const double end = now() + seconds;
        while (now() < end) {
            const double before = truthNm();
            const std::string r = ask();
            const double after = truthNm();
            ++t.replies;
            std::smatch m;
            if (std::regex_match(r, m, kValue)) {
                ++t.values;
                const double v = std::stod(m[1]);
                const double err =
                    std::min(std::fabs(v - before), std::fabs(v - after)) / kPm; // pm
                t.worstPm = std::max(t.worstPm, err);
                if (err <= 1.0) ++t.within;
            } else if (std::regex_match(r, m, kNotGood)) {
                ++t.tokens[m[1]];
            } else {
                ++t.tokens["(" + r + ")"];
            }
            if (each) each(r);
            std::this_thread::sleep_for(10ms);
        }
        return t;
    }

    // Seconds until cond holds (polled), or a negative number after limit s.
    double waitFor(const std::function<bool()>& cond, double limit) {
        const double t0 = now();
        while (now() - t0 < limit) {
            if (cond()) return now() - t0;
            std::this_thread::sleep_for(20ms);
        }
        return -1.0;
    }

    bool fit2d_;
    OrvemuProcess emu_;
    LineClient side_, client_;
    QTemporaryDir dir_;
    int serverPort_ = 0, webPort_ = 0;
    std::unique_ptr<Vekwave> app_;
};

struct SensorFault {
    const char* name;
    const char* sensor; // "temperature" or "pressure"
    std::string make, meanwhile, restore;
    const char* logLine; // what the log says, once
};

void run(bool fit2d) {
    const char* mode = fit2d ? "2-D" : "1-D";
    Rig rig(fit2d);
    std::string why;
    ASSERT_TRUE(rig.start(why)) << why;

    // Healthy, the temperature wandering 13 K/h and the pressure 0.3 hPa.
    const Tally healthy = rig.poll(10.0);
    std::printf("[%s] healthy: %s\n", mode, healthy.text().c_str());
    EXPECT_GE(healthy.within, 0.99 * healthy.replies) << mode << " healthy: " << healthy.text();
    EXPECT_EQ(healthy.within, healthy.values) << mode << " healthy: " << healthy.text();

    const SensorFault faults[] = {
        {"failed temperature sensor", "temperature", "emu,sensorfail,1", "emu,temp,24",
         "emu,sensorfail,0", "Temperature sensor fault: it read -300.000 °C"},
        {"pressure 5000 hPa", "pressure", "emu,pressure,5000", "", "emu,pressure,1000",
         "Pressure sensor fault: it read 5000."},
        {"pressure 1 hPa", "pressure", "emu,pressure,1", "", "emu,pressure,1000",
         "Pressure sensor fault: it read 1."},
    };
    for (const SensorFault& f : faults) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(rig.emu(f.make), "OK");
        const double said = rig.waitFor(
            [&rig] { return rig.ask() == "ERR: no valid measurement: sensor_fault\n"; }, 10.0);
        std::printf("[%s] %s: sensor_fault after %.2f s\n", mode, f.name, said);
        EXPECT_GE(said, 0.0) << mode << ": never sensor_fault\n" << rig.app_->output();
        EXPECT_LE(said, 3.0) << mode;
        if (!f.meanwhile.empty()) {
            ASSERT_EQ(rig.emu(f.meanwhile), "OK");
        }
        // Every consumer says so, naming the sensor; no value is served.
        Tally during = rig.poll(2.0);
        std::printf("[%s] %s, during: %s\n", mode, f.name, during.text().c_str());
        // (A step whose line fit failed says so first: the line's own
        // reasons come before the sensors'.)
        EXPECT_EQ(during.values, 0) << mode << ": " << during.text();
        EXPECT_GE(during.tokens["sensor_fault"], 0.95 * during.replies)
            << mode << ": " << during.text();
        for (const auto& [token, n] : during.tokens)
            EXPECT_TRUE(token == "sensor_fault" || token == "low_signal" || token == "no_signal")
                << mode << ": " << during.text();
        const QJsonObject j = QJsonDocument::fromJson(
                                  QByteArray::fromStdString(httpGet(rig.webPort_, "/api/reading")))
                                  .object();
        EXPECT_EQ(j["reason"].toString().toStdString(), "sensor_fault");
        EXPECT_FALSE(j["good"].toBool());
        EXPECT_TRUE(j["sensor_fault"].toObject()[f.sensor].toBool());
        const char* valueKey =
            std::string(f.sensor) == "temperature" ? "temperature_C" : "pressure_hPa";
        EXPECT_TRUE(j[valueKey].isNull()) << valueKey;
        EXPECT_TRUE(j["nm_vac"].isNull());
        const std::string m = httpGet(rig.webPort_, "/metrics");
        EXPECT_EQ(metric(m, std::string("vekwave_sensor_fault{sensor=\"") + f.sensor + "\"}"), 1.0)
            << m;
        EXPECT_EQ(metric(m, "vekwave_reading_state{state=\"sensor_fault\"}"), 1.0) << m;
        EXPECT_EQ(metric(m, "vekwave_reading_good"), 0.0) << m;

        ASSERT_EQ(rig.emu(f.restore), "OK");
        const double back = rig.waitFor([&rig] { return rig.ask().rfind("OK:", 0) == 0; }, 10.0);
        std::printf("[%s] %s removed: good after %.2f s\n", mode, f.name, back);
        EXPECT_GE(back, 0.0) << mode << ": never good again";
        EXPECT_LE(back, 3.0) << mode;
        const Tally after = rig.poll(3.0);
        std::printf("[%s] %s removed: %s\n", mode, f.name, after.text().c_str());
        EXPECT_EQ(after.within, after.values) << mode << ": " << after.text();
        EXPECT_GE(after.within, 0.99 * after.replies) << mode << ": " << after.text();
        const std::string m2 = httpGet(rig.webPort_, "/metrics");
        EXPECT_EQ(metric(m2, std::string("vekwave_sensor_fault{sensor=\"") + f.sensor + "\"}"), 0.0)
            << m2;
        // The log named the sensor and its value, once for the fault.
        EXPECT_EQ(count(rig.app_->output(), f.logLine), 1) << rig.app_->output();
    }

    // A real jump of the pressure: held back until confirmed, then good.
    ASSERT_EQ(rig.emu("emu,pressure,1030"), "OK");
    const Tally jump = rig.poll(3.0);
    std::printf("[%s] pressure +30 hPa, first 3 s: %s\n", mode, jump.text().c_str());
    EXPECT_EQ(jump.within, jump.values) << mode << ": " << jump.text();
    // Held back while it is read again (the 2-D spot fit may lose the moved
    // line for a step: low_signal); never a value off.
    for (const auto& [token, n] : jump.tokens)
        EXPECT_TRUE(token == "settling" || token == "low_signal") << mode << ": " << jump.text();
    EXPECT_GE(jump.within, 0.99 * jump.replies - 2) << mode << ": " << jump.text();
    const Tally settled = rig.poll(3.0);
    std::printf("[%s] pressure +30 hPa, then: %s\n", mode, settled.text().c_str());
    EXPECT_GE(settled.within, 0.99 * settled.replies) << mode << ": " << settled.text();
    EXPECT_TRUE(rig.app_->running()) << rig.app_->output();
}

} // namespace

TEST(SensorsE2E, TwoD) {
    run(true);
}

TEST(SensorsE2E, OneD) {
    run(false);
}
