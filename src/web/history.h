// The last hour of good readings for the page's Allan table, kept in the
// window and headless alike: readings averaged into 20 ms bins (at most 50
// points a second, 180 000 for the hour), so a reading rate of 1000/s costs
// no more memory than 50/s. Thread-safe: the measurement adds, the web
// server's threads copy; the measurement never waits for a reader (a point
// that finds the store busy waits in a small pending list for the next add).
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace web {

class ReadingHistory {
public:
    static constexpr double kBinSeconds = 0.02;
    static constexpr double kKeepSeconds = 3600.0;

    // A good reading: wall-clock seconds and its value (nm vac).
    void add(double t, double value);
    // The bins from time `since` on, oldest first: (time of the bin's first
    // reading, mean value).
    std::vector<std::pair<double, double>> since(double since) const;
    std::size_t size() const;

private:
    void flushBin();

    mutable std::mutex mutex_;
    std::deque<std::pair<double, double>> bins_;
    // The bin being filled, and points that found the store busy; both only
    // touched by the adding thread.
    double binStart_ = 0.0, binSum_ = 0.0;
    std::size_t binCount_ = 0;
    std::vector<std::pair<double, double>> pending_;
};

} // namespace web
