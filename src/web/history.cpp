/*
 * Averages readings into short bins on the adding thread and hands finished bins to a shared store
 * that readers copy under the lock; the bin still being filled is not visible to them.
 */
#include "web/history.h"

namespace web {

void ReadingHistory::add(double t, double value) {
    // A time before binStart_, as after the clock was set back, also closes the bin.
    if (binCount_ > 0 && t >= binStart_ && t < binStart_ + kBinSeconds) {
        binSum_ += value;
        ++binCount_;
        return;
    }
    if (binCount_ > 0) flushBin();
    binStart_ = t;
    binSum_ = value;
    binCount_ = 1;
}

void ReadingHistory::flushBin() {
    pending_.emplace_back(binStart_, binSum_ / static_cast<double>(binCount_));
    binCount_ = 0;
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return; // a reader is copying: next time
    for (const auto& p : pending_) bins_.push_back(p);
    pending_.clear();
    // bins_ cannot be empty here, since at least one point was just moved over from pending_.
    const double oldest = bins_.back().first - kKeepSeconds;
    while (!bins_.empty() && bins_.front().first < oldest) bins_.pop_front();
}

std::vector<std::pair<double, double>> ReadingHistory::since(double since) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<double, double>> out;
    auto it = bins_.begin();
    while (it != bins_.end() && it->first < since) ++it;
    out.assign(it, bins_.end());
    return out;
}

std::size_t ReadingHistory::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bins_.size();
}

} // namespace web
