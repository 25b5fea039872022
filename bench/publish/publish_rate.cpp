// Cost of publishing to the measurement: steps per second of the cycle
// without a window (MeasureService, the headless service's measurement)
// against orvemu --timing none, with the publisher off, on at every
// measurement with mosquitto up, and on with the broker stopped. The three
// run in interleaved rounds; rates are medians, and each ratio is the median
// of the rounds' ratios to their own "off" run. Then the publisher alone at
// 1000 readings/s for 5 s with mosquitto_sub counting: every reading offered
// must be sent and arrive while the broker is up. Readings the publisher
// dropped (its ring full, the broker not connected, or waiting longer than
// its maximum delay) are counted and printed; the time the measurement's
// thread spends handing a reading over is timed in the 1000/s run.
//
//   publish_rate [seconds=3] [--rounds=N (5)]
//
// Targets: ratio on/off >= 0.95 and stopped/off >= 0.95; sent == offered and
// received == sent.
#include "support/emu_session.h"
#include "support/mosquitto_broker.h"

#include "core/wmv.h"
#include "core/wmvreading.h"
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
    std::uint64_t offered = 0, published = 0, dropped = 0;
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
        pub.attach(service.cycle().bus());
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
    pub.finish(); // what is still in the ring goes out (or is dropped)
    Run r;
    r.rate = steps / elapsed;
    r.offered = pub.offered();
    r.published = pub.published();
    r.dropped = pub.dropped();
    return r;
}

struct Throughput {
    long sent = 0, received = 0, dropped = 0;
    double offerP50Us = 0.0, offerP99Us = 0.0, offerMaxUs = 0.0; // the hand-over's time
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// 1000 readings/s for `seconds` through a connected publisher; mosquitto_sub
// counts what arrives.
Throughput throughput(MosquittoBroker& broker, double seconds) {
    Wmv w;
    w.serial = "BENCH";
    w.publish.host = "127.0.0.1";
    w.publish.port = broker.port();
    w.wavelength = 780.0;
    w.last_good_time = 1.0;
    w.reading_reason = ReadingReason::good; // as the cycle sets it for a good measurement
    std::ostringstream log;
    publish::Publisher pub(w, nullptr, log);
    pub.start();
    for (int i = 0; i < 500 && !pub.connected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const long n = static_cast<long>(seconds * 1000);
    Subscriber sub(broker.port(), "vekwave/BENCH/reading", static_cast<int>(n),
                   static_cast<int>(seconds) + 20);
    std::vector<double> offerUs;
    offerUs.reserve(static_cast<std::size_t>(n));
    Reading reading;
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) {
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(1000 * i));
        *w.last_good_time += 0.001;
        w.wavelength += 1e-7;
        const auto a = std::chrono::steady_clock::now();
        fillReading(w, reading);
        reading.display = true;
        pub.onReading(reading);
        offerUs.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a)
                .count());
        pub.poll();
    }
    pub.finish();
    Throughput r;
    r.sent = static_cast<long>(pub.published());
    r.dropped = static_cast<long>(pub.dropped());
    r.received = static_cast<long>(sub.lines(std::chrono::seconds(30)).size());
    r.offerP50Us = percentile(offerUs, 0.5);
    r.offerP99Us = percentile(offerUs, 0.99);
    r.offerMaxUs = offerUs.empty() ? 0.0 : *std::max_element(offerUs.begin(), offerUs.end());
    if (r.dropped != 0) std::cerr << r.dropped << " dropped\n";
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double seconds = 3.0;
    int rounds = 5;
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
    std::uint64_t onOffered = 0, onPublished = 0, onDropped = 0, stoppedDropped = 0;
    // A first run that counts for nothing: the emulator's and the cycle's
    // start-up would otherwise fall on the first "off" run.
    measure(s, broker, Mode::Off, std::min(seconds, 1.0));
    for (int r = 0; r < rounds; ++r) {
        // "off" and "on" take turns at going first, so that neither always
        // follows the broker's restart.
        Run a;
        if (r % 2 == 0) {
            off.push_back(measure(s, broker, Mode::Off, seconds).rate);
            a = measure(s, broker, Mode::On, seconds);
        } else {
            a = measure(s, broker, Mode::On, seconds);
            off.push_back(measure(s, broker, Mode::Off, seconds).rate);
        }
        on.push_back(a.rate);
        onOffered += a.offered;
        onPublished += a.published;
        onDropped += a.dropped;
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
    const Throughput tp = throughput(broker, kThroughputS);
    const long sent = tp.sent, received = tp.received;

    const double mOff = median(off), mOn = median(on), mStopped = median(stopped);
    // Each round's ratios to its own "off" run: their range beside the medians.
    std::vector<double> ratioOn, ratioStopped;
    for (std::size_t r = 0; r < off.size(); ++r) {
        ratioOn.push_back(on[r] / off[r]);
        ratioStopped.push_back(stopped[r] / off[r]);
    }
    const auto [onMin, onMax] = std::minmax_element(ratioOn.begin(), ratioOn.end());
    const auto [stMin, stMax] = std::minmax_element(ratioStopped.begin(), ratioStopped.end());
    std::printf("steps/s: off %.0f, on at every measurement %.0f (%llu offered, %llu published, "
                "%llu dropped), broker stopped %.0f (%llu dropped)\n",
                mOff, mOn, static_cast<unsigned long long>(onOffered),
                static_cast<unsigned long long>(onPublished),
                static_cast<unsigned long long>(onDropped), mStopped,
                static_cast<unsigned long long>(stoppedDropped));
    std::printf("1000 readings/s for %.0f s: %ld offered, %ld sent, %ld dropped, %ld received; "
                "hand-over on the measurement's thread p50 %.2f us, p99 %.2f us, max %.1f us\n",
                kThroughputS, offered, sent, tp.dropped, received, tp.offerP50Us, tp.offerP99Us,
                tp.offerMaxUs);
    std::printf(
        "RESULT publish rounds=%d seconds=%.1f off_steps_s=%.0f on_steps_s=%.0f "
        "stopped_steps_s=%.0f ratio_on=%.3f ratio_on_min=%.3f ratio_on_max=%.3f "
        "ratio_stopped=%.3f ratio_stopped_min=%.3f ratio_stopped_max=%.3f "
        "offered_1k=%ld sent_1k=%ld received_1k=%ld lost_1k=%ld dropped_1k=%ld "
        "on_offered=%llu on_published=%llu on_dropped=%llu stopped_dropped=%llu "
        "offer_us_p50=%.2f offer_us_p99=%.2f offer_us_max=%.1f\n",
        rounds, seconds, mOff, mOn, mStopped, median(ratioOn), *onMin, *onMax, median(ratioStopped),
        *stMin, *stMax, offered, sent, received, sent - received, tp.dropped,
        static_cast<unsigned long long>(onOffered), static_cast<unsigned long long>(onPublished),
        static_cast<unsigned long long>(onDropped), static_cast<unsigned long long>(stoppedDropped),
        tp.offerP50Us, tp.offerP99Us, tp.offerMaxUs);
    return 0;
}
