// PID controller of the laser lock. Fields are public: the lock dialog and the
// parameter store read and write them between updates.
#pragma once

#include <functional>

class PID {
public:
    // Wall-clock seconds; injectable for tests.
    using Clock = std::function<double()>;
    static double systemSeconds();

    explicit PID(double kp = 0.2, double ki = 0.0, double kd = 0.0, double vmin = 0.0,
                 double vzero = 1.25, double vmax = 2.5, double gain = 100.0,
                 Clock clock = &PID::systemSeconds);

    // Zeroes the terms and last_error, output = vzero; last_time is kept.
    void clear();
    // One step of the law on a new measurement; the result is left in output.
    void update(double measurement);
    void setSampleTime(double seconds) { sample_time = seconds; }

    double kp, ki, kd;
    double vmin, vzero, vmax;
    double gain;
    double setpoint = 0.0;
    double sample_time = 0.0;
    bool enabled = false;
    double current_time = 0.0;
    double last_time = 0.0;
    double PTerm = 0.0, ITerm = 0.0, DTerm = 0.0;
    double last_error = 0.0;
    double output = 0.0;

private:
    Clock clock_;
};
