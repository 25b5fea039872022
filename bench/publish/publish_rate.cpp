// Cost of publishing to the measurement: steps per second of the cycle
// without a window (MeasureService, the headless service's measurement)
// against orvemu --timing none, with the publisher off, on at every
// measurement with mosquitto up, and on with the broker stopped. The three
// run in interleaved rounds; figures are medians. Then the publisher alone at
// 1000 readings/s for 5 s with mosquitto_sub counting: every reading offered
// must be sent and arrive while the broker is up.
//
//   publish_rate [seconds=3] [--rounds=N]
//
// Targets: ratio on/off >= 0.95 and stopped/off >= 0.95; sent == offered and
// received == sent.
#include "support/emu_session.h"
#include "support/mosquitto_broker.h"

#include "core/wmv.h"
#include "measure/measureservice.h"
#include "publish/publisher.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

enum class Mode { Off, On, Stopped };

struct Run {
    double rate = 0.0;
    std::uint64_t published = 0, dropped = 0;
};

// Steps per second of the cycle for `seconds`, publishing as `mode` says.
Run measure(EmuSession& s, MosquittoBroker& broker, Mode mode, double seconds) {
    Wmv& w = s.w;
    w.publish = PublishConfig{};
    if (mode != Mode::Off) {
        w.publish.host = "127.0.0.1";
        w.publish.port = broker.port();
        w.publish.every = PublishConfig::Every::Measurement;
    }
    MeasureService service(w, s.wm);
    std::ostringstream log;
    publish::Publisher pub(w, nullptr, log);
    if (mode != Mode::Off) {
        if (!pub.start()) std::cerr << log.str();
        pub.attach(service.cycle());
        if (mode == Mode::On) {
            for (int i = 0; i < 500 && !pub.connected(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!pub.connected()) std::cerr << "not connected: " << log.str();
        }
    }
    service.cycle().StartStop();
    QElapsedTimer t;
    t.start();
    long steps = 0;
    while (t.nsecsElapsed() < seconds * 1e9) {
        service.cycle().tick();
        pub.poll();
        ++steps;
    }
    const double elapsed = t.nsecsElapsed() * 1e-9;
    service.cycle().StartStop();
    Run r;
    r.rate = steps / elapsed;
    r.published = pub.published();
    r.dropped = pub.dropped();
    return r;
}

// 1000 readings/s for `seconds` through a connected publisher; mosquitto_sub
// counts what arrives.
void throughput(MosquittoBroker& broker, double seconds, long& sent, long& received) {
    Wmv w;
    w.serial = "BENCH";
    w.publish.host = "127.0.0.1";
    w.publish.port = broker.port();
    w.wavelength = 780.0;
    w.last_good_time = 1.0;
    std::ostringstream log;
    publish::Publisher pub(w, nullptr, log);
    pub.start();
    for (int i = 0; i < 500 && !pub.connected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const long n = static_cast<long>(seconds * 1000);
    Subscriber sub(broker.port(), "vekwave/BENCH/reading", static_cast<int>(n),
                   static_cast<int>(seconds) + 20);
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) {
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(1000 * i));
        *w.last_good_time += 0.001;
        w.wavelength += 1e-7;
        pub.onDisplayed();
        pub.poll();
    }
    sent = static_cast<long>(pub.published());
    received = static_cast<long>(sub.lines(std::chrono::seconds(30)).size());
    if (pub.dropped() != 0) std::cerr << pub.dropped() << " dropped\n";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double seconds = 3.0;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else
            seconds = std::max(0.5, std::atof(argv[i]));
    }
    EmuSessionOptions opt;
    opt.scene = quietScene();
    opt.settings = [](Wmv& w) { w.FitRef = true; };
    EmuSession s(opt);
    if (!s.ready()) {
        std::cerr << "publish_rate: orvemu session did not start\n";
        return 1;
    }
    MosquittoBroker broker;
    if (!broker.running()) {
        std::cerr << "publish_rate: mosquitto did not start\n";
        return 1;
    }

    std::vector<double> off, on, stopped;
    std::uint64_t onPublished = 0, stoppedDropped = 0;
    for (int r = 0; r < rounds; ++r) {
        off.push_back(measure(s, broker, Mode::Off, seconds).rate);
        const Run a = measure(s, broker, Mode::On, seconds);
        on.push_back(a.rate);
        onPublished += a.published;
        broker.stop();
        const Run b = measure(s, broker, Mode::Stopped, seconds);
        stopped.push_back(b.rate);
        stoppedDropped += b.dropped;
        broker.restart();
        std::printf("round %d: off %.0f /s, on %.0f /s, broker stopped %.0f /s\n", r + 1,
                    off.back(), on.back(), stopped.back());
    }
    constexpr double kThroughputS = 5.0;
    const long offered = static_cast<long>(kThroughputS * 1000);
    long sent = 0, received = 0;
    throughput(broker, kThroughputS, sent, received);

    const double mOff = median(off), mOn = median(on), mStopped = median(stopped);
    // Each round's ratios to its own "off" run: their range beside the medians.
    std::vector<double> ratioOn, ratioStopped;
    for (std::size_t r = 0; r < off.size(); ++r) {
        ratioOn.push_back(on[r] / off[r]);
        ratioStopped.push_back(stopped[r] / off[r]);
    }
    const auto [onMin, onMax] = std::minmax_element(ratioOn.begin(), ratioOn.end());
    const auto [stMin, stMax] = std::minmax_element(ratioStopped.begin(), ratioStopped.end());
    std::printf("steps/s: off %.0f, on at every measurement %.0f (%llu published), broker "
                "stopped %.0f (%llu dropped)\n",
                mOff, mOn, static_cast<unsigned long long>(onPublished), mStopped,
                static_cast<unsigned long long>(stoppedDropped));
    std::printf("1000 readings/s for %.0f s: %ld offered, %ld sent, %ld received\n", kThroughputS,
                offered, sent, received);
    std::printf("RESULT publish rounds=%d seconds=%.1f off_steps_s=%.0f on_steps_s=%.0f "
                "stopped_steps_s=%.0f ratio_on=%.3f ratio_on_min=%.3f ratio_on_max=%.3f "
                "ratio_stopped=%.3f ratio_stopped_min=%.3f ratio_stopped_max=%.3f "
                "offered_1k=%ld sent_1k=%ld received_1k=%ld lost_1k=%ld\n",
                rounds, seconds, mOff, mOn, mStopped, mOn / mOff, *onMin, *onMax, mStopped / mOff,
                *stMin, *stMax, offered, sent, received, sent - received);
    return 0;
}
