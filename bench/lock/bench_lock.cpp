// The program's laser lock against orvemu in real time (the emulated laser
// tuned by the analogue output at its default 2 pm/V): lock updates per second
// against measurement steps per second, and the settling time after a 1 pm
// step of the laser (the last time the mean of ten readings was more than
// 0.1 pm from the setpoint).
// Target: an update on every measurement, settled within 1 s.
//
//   bench_lock [seconds=10]
#include "../../tests/lockui/lock_rig.h"

#include "core/wmvair.h"
#include "lock/lockunits.h"
#include "lockui/lockloop.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

double since(SteadyClock::time_point t0) {
    return std::chrono::duration<double>(SteadyClock::now() - t0).count();
}

struct Sample {
    double t;  // s after the step
    double pm; // reading minus setpoint, vacuum
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;

    LockRig r(7, {"--timing", "real"});
    if (!r.ready) {
        std::fprintf(stderr, "bench_lock: orvemu did not start\n");
        return 1;
    }
    Wmv& w = r.rig.w;
    MeasureCycle& cycle = *r.rig.cycle;
    cycle.setClock(&MeasureCycle::systemSeconds);
    w.gotime = w.timecount = MeasureCycle::systemSeconds();
    r.lockClock = &PID::steadySeconds;
    long updates = 0;
    attachLock(cycle, w, r.rig.wm);
    cycle.bus().subscribe(
        [&](const Reading&) {
            if (w.pid && w.pid->enabled) ++updates;
        },
        ReadingBus::Thread::measurement);
    auto measured = [&] { return r.rig.vacuum(w.wavelength); };
    auto runFor = [&](double s, std::vector<Sample>* trace, SteadyClock::time_point t0,
                      double setpoint) {
        const auto end = SteadyClock::now() + std::chrono::duration<double>(s);
        while (SteadyClock::now() < end) {
            cycle.tick();
            if (trace && w.peak_good) trace->push_back({since(t0), (measured() - setpoint) * 1e3});
        }
    };

    cycle.StartStop();
    runFor(2.0, nullptr, SteadyClock::now(), 0.0); // reference queue, exposure

    // Gains for 2 pm/V in nm vac: proportional 0.02 * 3000 V/nm * 0.002 nm/V
    // = 0.12 of an error at once, integral 1 * 3000 * 0.002 = 6 per second.
    PID& pid = r.pid;
    pid.gain = 3000.0;
    pid.kp = 0.02;
    pid.ki = 1.0;
    pid.kd = 0.0;
    // The loop holds its setpoint in vacuum nm, whatever the display unit.
    pid.setpoint = w.wavelength > 0 ? lockFromRaw(w.wavelength, airOf(w)) : 0.0;
    pid.clear();
    pid.enabled = true;
    runFor(2.0, nullptr, SteadyClock::now(), 0.0);

    // Rates while locked.
    const int stepsBefore = r.rig.view.count("rate");
    const long updatesBefore = updates;
    const auto t0 = SteadyClock::now();
    std::vector<Sample> quiet;
    runFor(seconds, &quiet, t0, pid.setpoint);
    const double elapsed = since(t0);
    const double measureHz = (r.rig.view.count("rate") - stepsBefore) / elapsed;
    const double updateHz = (updates - updatesBefore) / elapsed;
    double sum2 = 0.0;
    for (const auto& s : quiet)
        sum2 += s.pm * s.pm;
    const double noisePm = quiet.empty() ? 0.0 : std::sqrt(sum2 / quiet.size());

    // A 1 pm step of the laser.
    const double vac = std::stod(r.rig.emu.command("emu,truth"));
    char cmd[64];
    std::snprintf(cmd, sizeof cmd, "emu,wavelength,%.9f", vac + 0.001);
    const auto tStep = SteadyClock::now();
    r.rig.emu.command(cmd);
    std::vector<Sample> trace;
    runFor(4.0, &trace, tStep, pid.setpoint);
    // Settled: the mean of the last ten readings (about 0.07 s) stays within
    // 0.1 pm; a single reading carries the measurement's own noise.
    const double band = 0.1;
    const std::size_t window = 10;
    double settle = 0.0, peak = 0.0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        peak = std::max(peak, std::fabs(trace[i].pm));
        if (i + 1 < window) continue;
        double sum = 0.0;
        for (std::size_t k = i + 1 - window; k <= i; ++k)
            sum += trace[k].pm;
        if (std::fabs(sum / window) > band) settle = trace[i].t;
    }
    std::printf("lock loop against orvemu (real timing), %.1f s locked, then a 1 pm step\n",
                elapsed);
    std::printf("  measurement steps: %.1f /s, lock updates: %.1f /s\n", measureHz, updateHz);
    std::printf("  locked reading: rms %.4f pm from the setpoint (%zu readings)\n", noisePm,
                quiet.size());
    std::printf("  after the step: largest error %.3f pm, mean of ten last beyond %.1f pm at "
                "%.3f s\n",
                peak, band, settle);
    std::printf("  t (s)   error (pm)\n");
    double next = 0.0;
    for (const auto& s : trace) {
        if (s.t < next) continue;
        std::printf("  %5.2f   %+.3f\n", s.t, s.pm);
        next += s.t < 1.0 ? 0.05 : 0.5;
    }
    std::printf("RESULT lock update_hz=%.1f measure_hz=%.1f ratio=%.3f settle_s=%.3f "
                "bound_s=1 step_pm=1 band_pm=%.1f peak_pm=%.3f noise_pm=%.4f\n",
                updateHz, measureHz, measureHz > 0 ? updateHz / measureHz : 0.0, settle, band, peak,
                noisePm);
    return 0;
}
