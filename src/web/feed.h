// The measurement's side of the web server: after each display step it makes
// a Snapshot (at most 50 a second, and at once when the reading's state
// changes) and, at most 5 times a second, a copy of the spectrum; every good
// measurement goes into the reading history. The web server's threads take
// the latest snapshot or wait for a newer one; the measurement never waits
// for them (the snapshot is swapped under a lock held for a pointer copy).
#pragma once

#include "web/history.h"
#include "web/snapshot.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

struct Wmv;
class MeasureCycle;

namespace web {

class WebFeed {
public:
    static constexpr double kSnapshotInterval = 0.02; // s
    static constexpr double kSpectrumInterval = 0.2;  // s

    // version: the program's version for the info metric.
    WebFeed(const Wmv& wmv, std::string version);

    // Adds onMeasured and onDisplayed to the cycle's hooks, after whatever
    // is there already.
    void attach(MeasureCycle& cycle);
    void onMeasured();
    void onDisplayed();

    // Any thread: the latest snapshot (null before the first).
    std::shared_ptr<const Snapshot> latest() const;
    // Any thread: waits up to timeoutMs for a snapshot newer than `version`;
    // the latest either way (null when stopped or none yet).
    std::shared_ptr<const Snapshot> waitNewer(std::uint64_t version, int timeoutMs) const;
    // Wakes every waiter for good (the server is going down).
    void stop();
    bool stopped() const;

    const ReadingHistory& history() const { return history_; }

private:
    void makeSnapshot();

    const Wmv& wmv_;
    std::string version_;
    ReadingHistory history_;
    std::uint64_t measurements_ = 0;
    std::array<std::uint64_t, kReasonCount> bad_{};
    std::uint64_t nextVersion_ = 1;
    double lastSnapshot_ = -1e300;
    double lastSpectrum_ = -1e300;
    ReadingReason lastReason_ = ReadingReason::stopped;
    double rateSince_ = 0.0; // measurement rate over at least a second
    std::uint64_t rateCount_ = 0;
    double rate_ = 0.0;
    std::shared_ptr<const std::vector<double>> spectrumX_, spectrumY_;
    std::uint64_t spectrumVersion_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::shared_ptr<const Snapshot> latest_;
    bool stopped_ = false;
};

} // namespace web
