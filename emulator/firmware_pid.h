// The instrument's own PID regulator ("run,3"): it drives the analogue output
// from the instrument's own reading, stepped at the firmware's loop rate.
#pragma once

namespace orvemu {

struct FirmwarePid {
    double kp = 0.2, ki = 0.0, kd = 0.0;
    double vmin = 0.0, vzero = 1.25, vmax = 2.5; // output limits and rest value, V
    double gain = 100.0;                         // error scale: gain * (setpoint - reading)
    double setpoint = 0.0;
    bool enabled = false;
    double output = 1.25;

    // Forgets the integral and the last error; the output returns to rest.
    void clear();
    // One loop step of dt seconds on a new reading.
    void update(double reading, double dt);

private:
    double integral_ = 0.0;
    double lastError_ = 0.0;
};

} // namespace orvemu
