// Adds 1,000,000 points to the time-series store with the time axis fixed at
// 10 s (0.01 s apart), taking after each point the part handed to the plot,
// as the window does. Reports the cost per point over the first and the last
// 10 % of the run and the memory per stored point.
#include "timeseries/timeseries_logic.h"

#include <chrono>
#include <cstdio>
#include <vector>

int main() {
    constexpr std::size_t n = 1000000;
    constexpr std::size_t tenth = n / 10;
    timeseries::Store store;
    std::vector<double> shownX, shownY;
    double firstNs = 0.0, lastNs = 0.0, checksum = 0.0;
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < n; ++i) {
        store.add(1.8e9 + 0.01 * static_cast<double>(i),
                  780.0 + 1e-6 * static_cast<double>(i % 97));
        const auto view = timeseries::visiblePoints(store.x(), true, 10.0);
        shownX.assign(store.x().begin() + static_cast<std::ptrdiff_t>(view.first), store.x().end());
        shownY.assign(store.y().begin() + static_cast<std::ptrdiff_t>(view.first), store.y().end());
        checksum += shownY.back();
        if (i + 1 == tenth || i + 1 == n - tenth || i + 1 == n) {
            const auto now = std::chrono::steady_clock::now();
            const double ns = std::chrono::duration<double, std::nano>(now - start).count();
            if (i + 1 == tenth) firstNs = ns / tenth;
            if (i + 1 == n) lastNs = ns / tenth;
            start = now;
        }
    }
    const double bytes =
        static_cast<double>((store.x().capacity() + store.y().capacity()) * sizeof(double)) /
        static_cast<double>(store.size());
    std::printf("shown %zu points, checksum %.3f\n", shownX.size(), checksum);
    std::printf("RESULT timeseries points=%zu first10_ns_per_point=%.1f last10_ns_per_point=%.1f "
                "ratio=%.3f bytes_per_point=%.1f\n",
                n, firstNs, lastNs, lastNs / firstNs, bytes);
    return 0;
}
