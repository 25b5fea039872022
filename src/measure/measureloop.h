// The program's one loop, without widgets: a 1 ms timer that runs the
// measurement cycle's step while acquisition is on, then lets the host show
// what changed and polls the measurement server and the publisher. The
// measurement widget and the headless service both run the cycle through it.
#pragma once

#include <QBasicTimer>
#include <QObject>

#include <functional>
#include <vector>

struct Wmv;
class MeasureCycle;

class MeasureLoop : public QObject {
public:
    MeasureLoop(Wmv& wmv, MeasureCycle& cycle, QObject* parent = nullptr);
    ~MeasureLoop() override;

    void start(); // the 1 ms timer and the cycle's reading watchdog
    void stop();

    // After each tick's step: the host's screen (may be empty).
    std::function<void()> afterStep;
    // The measurement server's part on this thread (the requests handed over
    // to it, its log): on a network link with a server port only.
    std::function<void()> serverPoll;
    // Further polls run after every tick (publisher).
    void addPoll(std::function<void()> poll) { polls_.push_back(std::move(poll)); }

    // True while the cycle's step of a tick runs.
    bool inTick() const { return inTick_; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    Wmv& wmv_;
    MeasureCycle& cycle_;
    QBasicTimer timer_;
    bool inTick_ = false;
    std::vector<std::function<void()>> polls_;
};
