// PID controller of the laser lock. Fields are public: the lock dialog and the
// parameter store read and write them between updates.
#pragma once

#include <functional>

class PID {
public:
    // Seconds of a monotonic clock (steady_clock): a step of the wall clock
    // neither kicks the integral nor freezes the loop. Injectable for tests.
    using Clock = std::function<double()>;
    static double steadySeconds();

    explicit PID(double kp = 0.2, double ki = 0.0, double kd = 0.0, double vmin = 0.0,
                 double vzero = 1.25, double vmax = 2.5, double gain = 100.0,
                 Clock clock = &PID::steadySeconds);

    // Zeroes the terms and last_error, output = vzero; last_time is kept. The
    // time since the previous step is a gap: the next update takes one
    // interval as its time step.
    void clear();
    // One step of the law on a new measurement; the result is left in output.
    void update(double measurement);
    // A step without a measurement to act on: the output and the terms are
    // held and nothing is integrated; the first update after it takes one
    // interval as its time step, not the time since the last update.
    void hold();
    void setSampleTime(double seconds) { sample_time = seconds; }

    // A time step more than this many intervals long counts as a gap (a
    // stalled or stopped cycle): it too is stepped as one interval, and the
    // interval doubles, so that a lasting slower rate is learnt in a few steps.
    static constexpr double kGapIntervals = 10.0;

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
    // The time step of the latest regular update (s): what an update after a
    // gap takes as its time step; 0 before any (no integral, no derivative).
    double interval = 0.0;

private:
    bool gap_ = true; // a hold, a clear or construction since the last update
    Clock clock_;
};
