#include "lock/pid.h"

#include <algorithm>
#include <chrono>
#include <utility>

double PID::steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

PID::PID(double kp_, double ki_, double kd_, double vmin_, double vzero_, double vmax_,
         double gain_, Clock clock)
    : kp(kp_), ki(ki_), kd(kd_), vmin(vmin_), vzero(vzero_), vmax(vmax_), gain(gain_),
      clock_(std::move(clock)) {
    current_time = clock_();
    last_time = current_time;
    clear();
}

void PID::clear() {
    PTerm = 0.0;
    ITerm = 0.0;
    DTerm = 0.0;
    last_error = 0.0;
    output = vzero;
    gap_ = true;
}

void PID::hold() {
    gap_ = true;
}

void PID::update(double measurement) {
    const double error = gain * (setpoint - measurement);
    current_time = clock_();
    const double elapsed = current_time - last_time;
    // A clock that went back (only an injected one can) is a gap, never a
    // reason to wait until it has caught up again.
    const bool wentBack = elapsed < 0.0;
    if (!wentBack && elapsed < sample_time) return;

    // Across a gap (no good reading, the loop just enabled, a stalled or
    // stopped cycle) nothing was measured: integrating the present error over
    // it would kick the output. The step after a gap is one interval long.
    const bool stalled = interval > 0.0 && elapsed > kGapIntervals * interval;
    const bool gap = gap_ || stalled || wentBack;
    const double dt = gap ? interval : elapsed;
    const double de = error - last_error;

    PTerm = kp * error;
    ITerm += ki * error * dt;
    // Anti-windup: the integral alone never drives the output past its limits.
    ITerm = std::min(std::max(ITerm, vmin - vzero), vmax - vzero);
    DTerm = dt > 0.0 ? kd * de / dt : 0.0;
    last_time = current_time;
    last_error = error;
    output = std::min(std::max(PTerm + ITerm + DTerm + vzero, vmin), vmax);

    if (!gap && elapsed > 0.0)
        interval = elapsed;
    else if (stalled && !gap_)
        interval *= 2.0; // a lasting slower rate is learnt, not read as gaps for ever
    gap_ = false;
}
