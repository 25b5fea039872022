#include "web/feed.h"

#include "core/wmv.h"
#include "core/wmvair.h"
#include "core/wmvreading.h"
#include "measure/cycle.h"
#include "publish/readingjson.h"

#include <chrono>

namespace web {

WebFeed::WebFeed(const Wmv& wmv, std::string version) : wmv_(wmv), version_(std::move(version)) {}

void WebFeed::attach(MeasureCycle& cycle) {
    auto& hooks = cycle.hooks();
    hooks.measured = [before = hooks.measured, this] {
        if (before) before();
        onMeasured();
    };
    hooks.displayed = [before = hooks.displayed, this] {
        if (before) before();
        onDisplayed();
    };
}

void WebFeed::onMeasured() {
    ++measurements_;
    if (!readingOf(wmv_).good() || !wmv_.last_good_time) return;
    history_.add(*wmv_.last_good_time, RawToVac(wmv_.wavelength, airOf(wmv_)));
}

void WebFeed::onDisplayed() {
    const ReadingState state = ::readingOf(wmv_);
    if (!state.good()) ++bad_[static_cast<std::size_t>(state.reason)];
    const double now = wmv_.looptime;
    if (!wmv_.usedev && !wmv_.y.empty() && now - lastSpectrum_ >= kSpectrumInterval) {
        lastSpectrum_ = now;
        spectrumX_ = std::make_shared<const std::vector<double>>(wmv_.x);
        spectrumY_ = std::make_shared<const std::vector<double>>(wmv_.y);
        ++spectrumVersion_;
    }
    if (state.reason == lastReason_ && now - lastSnapshot_ < kSnapshotInterval) return;
    lastReason_ = state.reason;
    lastSnapshot_ = now;
    makeSnapshot();
}

void WebFeed::makeSnapshot() {
    auto s = std::make_shared<Snapshot>();
    s->version = nextVersion_++;
    s->madeAt = std::chrono::duration<double>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    s->state = ::readingOf(wmv_);
    const publish::Reading r = publish::readingOf(wmv_);
    s->readingJson = publish::readingJson(r);
    s->readingTime = wmv_.last_good_time.value_or(0.0);
    // Not good: no values at all (the metrics leave them out).
    s->nmVac = r.nmVac.value_or(0.0);
    s->thz = r.thz.value_or(0.0);
    s->widthPm = r.widthPm.value_or(0.0);
    s->uncertaintyPm = r.uncertaintyPm.value_or(0.0);
    s->exposureMs = r.exposureMs;
    s->temperatureC = r.temperatureC;
    s->pressureHpa = r.pressureHpa;
    if (wmv_.looptime - rateSince_ >= 1.0) {
        if (rateSince_ > 0.0)
            rate_ = static_cast<double>(measurements_ - rateCount_) / (wmv_.looptime - rateSince_);
        rateSince_ = wmv_.looptime;
        rateCount_ = measurements_;
    }
    s->measurementRateHz = rate_;
    s->measurements = measurements_;
    s->bad = bad_;
    const publish::Info info = publish::infoOf(wmv_);
    s->serial = info.serial;
    s->firmware = info.firmware;
    s->version_ = version_;
    s->spectrumX = spectrumX_;
    s->spectrumY = spectrumY_;
    s->spectrumVersion = spectrumVersion_;
    s->air = airOf(wmv_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        latest_ = std::move(s);
    }
    changed_.notify_all();
}

std::shared_ptr<const Snapshot> WebFeed::latest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
}

std::shared_ptr<const Snapshot> WebFeed::waitNewer(std::uint64_t version, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return stopped_ || (latest_ && latest_->version > version);
    });
    return stopped_ ? nullptr : latest_;
}

void WebFeed::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

bool WebFeed::stopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

} // namespace web
