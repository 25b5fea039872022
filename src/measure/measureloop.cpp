#include "measure/measureloop.h"

#include "core/wmv.h"
#include "measure/cycle.h"

#include <QTimerEvent>

MeasureLoop::MeasureLoop(Wmv& wmv, MeasureCycle& cycle, QObject* parent)
    : QObject(parent), wmv_(wmv), cycle_(cycle) {}

MeasureLoop::~MeasureLoop() {
    timer_.stop();
}

void MeasureLoop::start() {
    timer_.start(1, this);
    cycle_.bus().startWatchdog();
}

void MeasureLoop::stop() {
    timer_.stop();
    cycle_.bus().stopWatchdog();
}

void MeasureLoop::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    // A sub-step that lets events run must not start another step.
    if (cycle_.busy()) return;
    if (wmv_.acquire) {
        struct TickFlag {
            bool& f;
            explicit TickFlag(bool& flag) : f(flag) { f = true; }
            ~TickFlag() { f = false; }
        } flag(inTick_);
        cycle_.tick();
    }
    // What the watchdog said while this thread was away (a link stall), to
    // the readout, record and lock.
    cycle_.bus().deliverPending();
    if (afterStep) afterStep();
    if (!wmv_.usb && wmv_.server_port != 0 && serverPoll) serverPoll();
    for (const auto& poll : polls_)
        poll();
}
