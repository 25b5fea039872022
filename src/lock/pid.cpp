#include "lock/pid.h"

#include <algorithm>
#include <chrono>
#include <utility>

double PID::systemSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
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
}

void PID::update(double measurement) {
    const double error = gain * (setpoint - measurement);
    current_time = clock_();
    const double dt = current_time - last_time;
    const double de = error - last_error;
    if (dt < sample_time) return;

    PTerm = kp * error;
    ITerm += ki * error * dt;
    // Anti-windup: the integral alone never drives the output past its limits.
    ITerm = std::min(std::max(ITerm, vmin - vzero), vmax - vzero);
    DTerm = dt > 0.0 ? kd * de / dt : 0.0;
    last_time = current_time;
    last_error = error;
    output = std::min(std::max(PTerm + ITerm + DTerm + vzero, vmin), vmax);
}
