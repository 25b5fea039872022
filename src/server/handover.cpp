/*
 * Passes work between two threads through queues that share one lock. Jobs leave one at a time,
 * oldest first, while outcomes and log lines are collected as whole batches. No call waits for
 * data: an empty queue gives nullopt or an empty vector at once.
 */
#include "server/handover.h"

namespace wmserver {

void HandOver::push(Job job) {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
}

std::optional<HandOver::Job> HandOver::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (jobs_.empty()) return std::nullopt;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
}

void HandOver::finish(Done done) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_.push_back(std::move(done));
}

std::vector<HandOver::Done> HandOver::takeDone() {
    std::vector<Done> out;
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping with an empty vector empties the queue without copying an outcome under the lock.
    out.swap(done_);
    return out;
}

void HandOver::log(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    // When full, the newest line is dropped and the oldest stay: 1005 lines between two takes give
    // 1000 lines plus a note of 5.
    if (log_.size() >= kMaxLogLines) {
        ++logDropped_;
        return;
    }
    log_.push_back(std::move(line));
}

std::vector<std::string> HandOver::takeLog() {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(mutex_);
    out.swap(log_);
    if (logDropped_ > 0) {
        out.push_back("vekwave server: " + std::to_string(logDropped_) +
                      " more messages dropped (the measurement was busy)");
        logDropped_ = 0;
    }
    return out;
}

std::size_t HandOver::jobsWaiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.size();
}

} // namespace wmserver
