/*
 * Carries one link's traffic in both directions and decides when each reply may leave. Received
 * bytes go through the framer to run(), which executes the command and appends its reply to out_;
 * sendDue() writes from the front of that queue and re-arms sendTimer_ whenever the front entry
 * has to wait. Due times are milliseconds on clock_, which the constructor starts before anything
 * can be queued. Replies leave in the order they were queued, because only the front entry is ever
 * written.
 */
#include "session.h"

#include <algorithm>

namespace orvemu {

namespace {
constexpr int kPartialWaitMs = 50; // wait for the rest of a command that looks cut off
constexpr int kSerialChunkMs = 5;  // serial output is paced in slices of this length
} // namespace

Session::Session(Instrument& inst, LinkTiming timing, Writer write, Discarder discard,
                 QObject* parent)
    : QObject(parent), inst_(inst), timing_(timing), write_(std::move(write)),
      discard_(std::move(discard)) {
    clock_.start();
    sendTimer_.setSingleShot(true);
    partialTimer_.setSingleShot(true);
    connect(&sendTimer_, &QTimer::timeout, this, &Session::sendDue);
    connect(&partialTimer_, &QTimer::timeout, this, [this] {
        if (!framer_.pending().empty()) run(framer_.takePending());
    });
}

void Session::receive(const QByteArray& bytes) {
    // New bytes may complete the pending command, so the wait for its rest starts over.
    partialTimer_.stop();
    for (const auto& line : framer_.push(bytes.toStdString()))
        run(line);
    if (framer_.pending().empty()) return;
    // A command sent without a line feed is taken at once when it is whole.
    if (looksComplete(framer_.pending()))
        run(framer_.takePending());
    else
        partialTimer_.start(kPartialWaitMs);
}

void Session::run(const std::string& command) {
    const Reply r = inst_.execute(command);
    if (r.flushOutput) {
        // Older replies go before this command's own reply is queued below, so that one is still
        // sent.
        out_.clear();
        sendTimer_.stop();
        if (discard_) discard_();
    }
    if (r.kind != Reply::Kind::None) {
        const double now = clock_.nsecsElapsed() / 1e6;
        const double delay = (timing_.real ? r.delayMs : 0.0) + r.lateMs;
        double ready = now + delay;
        // Delays add up behind a waiting reply: with the last one due at 100 and a delay of 20,
        // this one is due at 120 even if now is 90.
        if (!out_.empty()) ready = std::max(ready, out_.back().readyAt + delay);
        out_.push_back({ready, QByteArray::fromStdString(r.bytes)});
        sendDue();
    }
    if (r.dropAll) emit dropAllRequested();
}

void Session::sendDue() {
    while (!out_.empty()) {
        const double now = clock_.nsecsElapsed() / 1e6;
        Out& head = out_.front();
        if (head.readyAt > now) {
            // The cast cuts off the fraction, so the added 1 keeps the timer from being set too
            // short: 2.4 ms left gives 3.
            sendTimer_.start(static_cast<int>(head.readyAt - now) + 1);
            return;
        }
        if (!timing_.real || timing_.bytesPerMs <= 0.0) {
            write_(head.bytes);
            out_.pop_front();
            continue;
        }
        // Serial pacing: one slice now, the rest later.
        const int slice = std::max(1, static_cast<int>(timing_.bytesPerMs * kSerialChunkMs));
        write_(head.bytes.left(slice));
        head.bytes.remove(0, slice);
        if (head.bytes.isEmpty()) out_.pop_front();
        if (out_.empty()) return;
        // The remainder, or the next reply, waits at least one slice time after this write.
        out_.front().readyAt = std::max(out_.front().readyAt, now + kSerialChunkMs);
        sendTimer_.start(static_cast<int>(out_.front().readyAt - now) + 1);
        return;
    }
}

} // namespace orvemu
