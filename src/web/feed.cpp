/*
 * Turns the readings coming from the bus into snapshots that other threads fetch or wait for.
 * onReading updates the counters and the history, then either builds a snapshot at once or holds
 * the reading, and latest() builds the held one on demand. Two locks divide the state: feedMutex_
 * covers the counters, the rate and the held reading, mutex_ the published pointer and the stop
 * flag. Where both are held, feedMutex_ is taken first. waitNewer takes mutex_ alone, so it does
 * not turn a held reading into a snapshot.
 */
#include "web/feed.h"

#include "analysis/usablerange.h"
#include "core/wmv.h"
#include "core/wmvair.h"
#include "publish/readingjson.h"

#include <chrono>

namespace web {

WebFeed::WebFeed(const Wmv& wmv, std::string version) : version_(std::move(version)) {
    const publish::Info info = publish::infoOf(wmv);
    serial_ = info.serial;
    // The usable range in the mode measured in, as printed at start-up.
    const trust::UsableRange range =
        trust::usableRange(wmv.qcal, wmv.colstart, wmv.ncols, wmv.sensorwidth, !wmv.Fit2d);
    usableLo_ = range.wlLo;
    usableHi_ = range.wlHi;
    firmware_ = info.firmware;
}

WebFeed::~WebFeed() {
    detach();
}

void WebFeed::attach(ReadingBus& bus) {
    detach();
    bus_ = &bus;
    subscription_ =
        bus.subscribe([this](const Reading& r) { onReading(r); }, ReadingBus::Thread::any);
}

void WebFeed::detach() {
    if (bus_) bus_->unsubscribe(subscription_);
    bus_ = nullptr;
}

void WebFeed::onReading(const Reading& r) {
    std::lock_guard<std::mutex> feedLock(feedMutex_);
    // Runs before the display filter and the rate limit, so the total and the history include
    // measurements that never get a snapshot.
    if (r.good() && r.rawNm) {
        ++measurements_;
        history_.add(r.time, *valueIn(r, Unit::nm_vac));
    }
    if (!r.display) return;
    if (!r.good()) ++bad_[static_cast<std::size_t>(r.reason)];
    const std::int64_t now = r.monoNs;
    if (bus_ && now - lastSpectrumNs_ >= kSpectrumIntervalNs) {
        // The time moves on only when a new spectrum is found; otherwise the next display reading
        // looks again.
        if (auto sp = bus_->latestSpectrum(); sp && sp->seq != spectrumVersion_) {
            lastSpectrumNs_ = now;
            // The aliasing constructor shares ownership of the whole spectrum while pointing at
            // one of its vectors, so no samples are copied.
            spectrumX_ = std::shared_ptr<const std::vector<double>>(sp, &sp->x);
            spectrumY_ = std::shared_ptr<const std::vector<double>>(sp, &sp->y);
            spectrumVersion_ = sp->seq;
        }
    }
    if (r.reason == lastReason_ && now - lastSnapshotNs_ < kSnapshotIntervalNs) {
        held_ = r; // its strings keep their capacity: no allocation once warm
        heldPending_ = true;
        return;
    }
    heldPending_ = false;
    lastReason_ = r.reason;
    lastSnapshotNs_ = now;
    makeSnapshot(r);
}

void WebFeed::makeSnapshot(const Reading& r) {
    auto s = std::make_shared<Snapshot>();
    s->version = nextVersion_++;
    s->madeAt =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    s->state = ReadingState{r.reason};
    s->readingJson = publish::readingJson(r);
    s->readingTime = r.lastGoodTime;
    // Not good: no values at all (the metrics leave them out).
    s->nmVac = valueIn(r, Unit::nm_vac).value_or(0.0);
    s->thz = valueIn(r, Unit::thz).value_or(0.0);
    s->widthPm = lineWidthIn(r, Unit::nm_vac).value_or(0.0);
    s->uncertaintyPm = uncertaintyIn(r, Unit::nm_vac).value_or(0.0);
    s->exposureMs = r.exposureMs;
    s->temperatureC = r.temperatureC;
    s->pressureHpa = r.pressureHpa;
    s->temperatureFault = r.temperatureFault;
    s->pressureFault = r.pressureFault;
    // With rateSinceNs_ still 0 this only sets the baseline. Later, 1000 more measurements over
    // 1.25 s give 800 Hz, which stands until another second has passed.
    if (r.monoNs - rateSinceNs_ >= 1'000'000'000) {
        if (rateSinceNs_ > 0)
            rate_ = static_cast<double>(measurements_ - rateCount_) /
                    (static_cast<double>(r.monoNs - rateSinceNs_) * 1e-9);
        rateSinceNs_ = r.monoNs;
        rateCount_ = measurements_;
    }
    s->measurementRateHz = rate_;
    s->measurements = measurements_;
    s->bad = bad_;
    s->recording = r.recording;
    s->serial = serial_;
    s->firmware = firmware_;
    s->version_ = version_;
    s->spectrumX = spectrumX_;
    s->spectrumY = spectrumY_;
    s->spectrumVersion = spectrumVersion_;
    s->air = r.air;
    s->usableLo = usableLo_;
    s->usableHi = usableHi_;
    {
        // The snapshot is complete before the lock is taken, so readers wait only for the pointer
        // move.
        std::lock_guard<std::mutex> lock(mutex_);
        latest_ = std::move(s);
    }
    changed_.notify_all();
}

std::shared_ptr<const Snapshot> WebFeed::latest() {
    {
        std::lock_guard<std::mutex> feedLock(feedMutex_);
        // A held reading has the same reason as the last snapshot, so lastReason_ needs no update
        // here.
        if (heldPending_) {
            heldPending_ = false;
            lastSnapshotNs_ = held_.monoNs;
            makeSnapshot(held_);
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
}

std::shared_ptr<const Snapshot> WebFeed::waitNewer(std::uint64_t version, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return stopped_ || (latest_ && latest_->version > version); });
    return stopped_ ? nullptr : latest_;
}

void WebFeed::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under mutex_ so that a waiter between testing its condition and going to sleep
        // cannot miss the notification.
        stopped_ = true;
    }
    changed_.notify_all();
}

bool WebFeed::stopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

} // namespace web
