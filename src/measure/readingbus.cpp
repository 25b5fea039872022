/*
 * Stamps each reading with sequence numbers and a time, keeps the newest for polling and calls the
 * subscribers. Publishing and the staleness check both number, store and deliver to any-thread
 * subscribers under deliverMutex_, so those see one ordered stream. Measurement subscribers are
 * called without that lock: directly by publish(), or by deliverPending() for a verdict the
 * watchdog left behind. Where both locks are needed, deliverMutex_ is taken before latestMutex_,
 * and that order must be kept.
 */
#include "measure/readingbus.h"

#include <algorithm>
#include <chrono>
#include <cmath>

std::int64_t ReadingBus::steadyNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {

double systemSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace

ReadingBus::ReadingBus() : mono_(&ReadingBus::steadyNs), wall_(&systemSeconds) {}

// The thread uses the mutexes, clocks and lists of this object, so it must have ended before they
// are destroyed.
ReadingBus::~ReadingBus() {
    stopWatchdog();
}

// An empty function keeps the present clock. No lock is taken, so clocks must be set before the
// watchdog starts or anything is published.
void ReadingBus::setClocks(MonoClock mono, WallClock wall) {
    if (mono) mono_ = std::move(mono);
    if (wall) wall_ = std::move(wall);
}

ReadingBus::Id ReadingBus::subscribe(Subscriber fn, Thread where) {
    std::lock_guard<std::mutex> lock(deliverMutex_);
    const Id id = nextId_++;
    (where == Thread::measurement ? onMeasurement_ : onAny_).push_back({id, std::move(fn)});
    return id;
}

void ReadingBus::unsubscribe(Id id) {
    std::lock_guard<std::mutex> lock(deliverMutex_);
    for (auto* list : {&onMeasurement_, &onAny_})
        list->erase(
            std::remove_if(list->begin(), list->end(), [id](const Entry& e) { return e.id == id; }),
            list->end());
}

void ReadingBus::storeLatest(const Reading& r) {
    auto copy = std::make_shared<const Reading>(r);
    std::lock_guard<std::mutex> lock(latestMutex_);
    if (r.display) latestDisplay_ = copy;
    latest_ = std::move(copy);
}

// Runs with deliverMutex_ held, so a subscriber must not call subscribe(), unsubscribe() or
// publish() from its callback; latest() takes only the other mutex.
void ReadingBus::deliverAny(const Reading& r) {
    for (const Entry& e : onAny_)
        e.fn(r);
}

void ReadingBus::publish(Reading r) {
    {
        std::lock_guard<std::mutex> lock(deliverMutex_);
        r.seq = ++seq_;
        // A reading that is not for display carries the number of the last one that was: after
        // display reading 5, the following ones also say 5.
        r.displaySeq = r.display ? ++displaySeq_ : displaySeq_;
        r.monoNs = mono_();
        lastPublishNs_ = r.monoNs;
        stale_ = false;
        storeLatest(r);
        deliverAny(r);
        // Without this, deliverPending() could hand over an old not-good verdict after this newer
        // reading.
        if (verdict_) deliveredVerdictSeq_ = verdict_->seq; // superseded
    }
    for (const Entry& e : onMeasurement_)
        e.fn(r);
}

std::shared_ptr<const Reading> ReadingBus::latest() const {
    std::lock_guard<std::mutex> lock(latestMutex_);
    return latest_;
}

std::shared_ptr<const Reading> ReadingBus::latestDisplay() const {
    std::lock_guard<std::mutex> lock(latestMutex_);
    return latestDisplay_;
}

void ReadingBus::publishSpectrum(std::shared_ptr<const Spectrum> s) {
    std::lock_guard<std::mutex> lock(latestMutex_);
    spectrum_ = std::move(s);
}

std::shared_ptr<const Spectrum> ReadingBus::latestSpectrum() const {
    std::lock_guard<std::mutex> lock(latestMutex_);
    return spectrum_;
}

void ReadingBus::setFreshLimit(double seconds) {
    freshLimit_.store(seconds);
}

void ReadingBus::setAcquiring(bool on) {
    acquiring_.store(on);
}

bool ReadingBus::checkStale(std::int64_t nowNs) {
    std::lock_guard<std::mutex> lock(deliverMutex_);
    if (lastPublishNs_ == 0) return false; // nothing published yet: nothing to go stale
    const double limit = freshLimit_.load();
    // A limit that is not finite counts as zero, because llround gives no defined result for it.
    const std::int64_t limitNs = std::isfinite(limit) ? std::llround(limit * 1e9) : 0;
    if (nowNs - lastPublishNs_ <= limitNs) return false;
    // lastPublishNs_ is left alone by verdicts, so the age keeps growing and this test alone
    // spaces the repeats. With a 2 s limit and a reading at 10 s, verdicts come just after 12 s,
    // then about every second.
    if (stale_ && nowNs - lastVerdictNs_ < std::llround(kRepeatS * 1e9)) return false;
    Reading r;
    {
        std::lock_guard<std::mutex> l(latestMutex_);
        // The verdict starts as a copy of the last reading, so whatever is not reset below keeps
        // its last value.
        if (latest_) r = *latest_;
    }
    r.reason = acquiring_.load() ? ReadingReason::link_lost : ReadingReason::stopped;
    r.rawNm.reset();
    r.lineWidthPm.reset();
    r.laserWidthPm.reset();
    r.uncertaintyPm.reset();
    r.display = true;
    r.time = wall_();
    r.monoNs = nowNs;
    r.seq = ++seq_;
    r.displaySeq = ++displaySeq_;
    stale_ = true;
    lastVerdictNs_ = nowNs;
    storeLatest(r);
    // Kept for deliverPending(), since this may be running on the watchdog's thread, where
    // measurement subscribers must not be called.
    verdict_ = std::make_shared<const Reading>(r);
    deliverAny(r);
    return true;
}

void ReadingBus::deliverPending() {
    std::shared_ptr<const Reading> v;
    {
        std::lock_guard<std::mutex> lock(deliverMutex_);
        if (!verdict_ || verdict_->seq == deliveredVerdictSeq_) return;
        // Marked and copied under the lock but delivered after it, so each verdict goes out once
        // and callbacks do not hold up the watchdog.
        deliveredVerdictSeq_ = verdict_->seq;
        v = verdict_;
    }
    for (const Entry& e : onMeasurement_)
        e.fn(*v);
}

void ReadingBus::startWatchdog() {
    if (watchdog_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(watchMutex_);
        watchStop_ = false;
    }
    watchdog_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(watchMutex_);
        while (!watchWake_.wait_for(lock, std::chrono::milliseconds(kWatchdogPeriodMs),
                                    [this] { return watchStop_; })) {
            // Released during the check so that stopWatchdog() can set its flag while subscribers
            // are being called.
            lock.unlock();
            checkStale(mono_());
            lock.lock();
        }
    });
}

void ReadingBus::stopWatchdog() {
    {
        std::lock_guard<std::mutex> lock(watchMutex_);
        // Set under the mutex so that the change cannot slip between the thread's test of the flag
        // and its sleep, which would lose the wake-up.
        watchStop_ = true;
    }
    watchWake_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
}
