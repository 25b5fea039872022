#pragma once
// What passes between the server's thread and the measurement thread: the
// requests handed over (they steer, or must measure), their outcomes coming
// back, and the server's log lines (printed by the measurement thread, the
// one that writes the program's output). One mutex; every call is a short
// copy or swap.

#include "server/commands.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wmserver {

class HandOver {
public:
    struct Job {
        std::uint64_t client = 0;
        Request request;
    };
    struct Done {
        std::uint64_t client = 0;
        Outcome outcome;
    };
    // Log lines kept for the measurement thread at most; beyond, counted.
    static constexpr std::size_t kMaxLogLines = 1000;

    void push(Job job);                 // server's thread
    std::optional<Job> take();          // measurement thread
    void finish(Done done);             // measurement thread
    std::vector<Done> takeDone();       // server's thread
    void log(std::string line);         // server's thread
    std::vector<std::string> takeLog(); // measurement thread
    std::size_t jobsWaiting() const;

private:
    mutable std::mutex mutex_;
    std::deque<Job> jobs_;
    std::vector<Done> done_;
    std::vector<std::string> log_;
    std::size_t logDropped_ = 0;
};

} // namespace wmserver
