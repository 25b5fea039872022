/*
 * Steps a PID loop with a bounded integral and a clamped output around a rest value.
 */
#include "firmware_pid.h"

#include <algorithm>

namespace orvemu {

void FirmwarePid::clear() {
    integral_ = 0.0;
    lastError_ = 0.0;
    output = vzero;
}

void FirmwarePid::update(double reading, double dt) {
    const double error = gain * (setpoint - reading);
    integral_ += ki * error * dt;
    // The integral alone never pushes the output past its limits.
    integral_ = std::clamp(integral_, std::min(0.0, vmin - vzero), std::max(0.0, vmax - vzero));
    const double derivative = dt > 0.0 ? kd * (error - lastError_) / dt : 0.0;
    lastError_ = error;
    // Taking the smaller limit as lower bound keeps std::clamp valid when vmin exceeds vmax.
    output = std::clamp(kp * error + integral_ + derivative + vzero, std::min(vmin, vmax), vmax);
}

} // namespace orvemu
