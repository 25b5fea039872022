// The measurement's side of the web server, a subscriber of the readings (on
// any thread: the watchdog's not-good readings come while the measurement's
// thread is blocked): on display readings it makes a Snapshot (at most 50 a
// second, and at once when the reading's state changes) with, at most 5 times
// a second, the latest spectrum the bus holds; every good measurement goes
// into the reading history. The web server's threads take the latest
// snapshot or wait for a newer one; the measurement never waits for them (the
// snapshot is swapped under a lock held for a pointer copy).
#pragma once

#include "measure/readingbus.h"
#include "web/history.h"
#include "web/snapshot.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

struct Wmv;

namespace web {

class WebFeed {
public:
    static constexpr std::int64_t kSnapshotIntervalNs = 20'000'000;
    static constexpr std::int64_t kSpectrumIntervalNs = 200'000'000;

    // version: the program's version for the info metric; the instrument's
    // identity is taken from wmv once, here.
    WebFeed(const Wmv& wmv, std::string version);
    ~WebFeed();

    void attach(ReadingBus& bus);
    void detach();
    void onReading(const Reading& r);

    // Any thread: the latest snapshot (null before the first). A display
    // reading that came too soon after the last snapshot for one of its own
    // is made into one now, so that the latest reading is never held back
    // when no other follows (acquisition stopped, a single measurement).
    std::shared_ptr<const Snapshot> latest();
    // Any thread: waits up to timeoutMs for a snapshot newer than `version`;
    // the latest either way (null when stopped or none yet).
    std::shared_ptr<const Snapshot> waitNewer(std::uint64_t version, int timeoutMs) const;
    // Wakes every waiter for good (the server is going down).
    void stop();
    bool stopped() const;

    const ReadingHistory& history() const { return history_; }

private:
    void makeSnapshot(const Reading& r); // with feedMutex_ held

    ReadingBus* bus_ = nullptr;
    ReadingBus::Id subscription_ = 0;
    std::string serial_, firmware_;
    double usableLo_ = 0.0, usableHi_ = 0.0; // raw nm
    std::string version_;
    ReadingHistory history_;
    std::uint64_t measurements_ = 0;
    std::array<std::uint64_t, kReasonCount> bad_{};
    std::uint64_t nextVersion_ = 1;
    std::int64_t lastSnapshotNs_ = 0;
    std::int64_t lastSpectrumNs_ = 0;
    ReadingReason lastReason_ = ReadingReason::stopped;
    std::int64_t rateSinceNs_ = 0; // measurement rate over at least a second
    std::uint64_t rateCount_ = 0;
    double rate_ = 0.0;
    std::shared_ptr<const std::vector<double>> spectrumX_, spectrumY_;
    std::uint64_t spectrumVersion_ = 0;

    // The feed's own state (counters, rate, the held reading): taken by
    // onReading and by latest() when it makes the held reading's snapshot.
    std::mutex feedMutex_;
    Reading held_; // the latest display reading without a snapshot
    bool heldPending_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::shared_ptr<const Snapshot> latest_;
    bool stopped_ = false;
};

} // namespace web
