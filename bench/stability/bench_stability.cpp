// Time of a full stability table (ADEV, overlapping ADEV, modified ADEV at
// octave averaging factors) of 10^6 readings of white frequency noise.
#include "analysis/stability.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

int main() {
    const std::size_t n = 1000000;
    std::mt19937_64 gen(1);
    std::normal_distribution<double> g(0.0, 1e-9);
    std::vector<double> y(n);
    for (double& v : y)
        v = g(gen);
    const auto runs = stability::oneRun(n);
    const auto factors = stability::octaveFactors(runs);

    using clock = std::chrono::steady_clock;
    std::vector<double> oadevMs, tableMs;
    for (int round = 0; round < 5; ++round) {
        auto t0 = clock::now();
        double sink = 0.0;
        const stability::Prepared prep(y, runs);
        for (std::size_t m : factors)
            sink += *prep.oadev(m).deviation();
        auto t1 = clock::now();
        const auto table = stability::stabilityTable(y, runs, 1.0, factors);
        auto t2 = clock::now();
        oadevMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        tableMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        if (sink <= 0.0 || table.size() != factors.size()) return 1;
    }
    std::sort(oadevMs.begin(), oadevMs.end());
    std::sort(tableMs.begin(), tableMs.end());
    std::printf("readings %zu, octave factors %zu (1 .. %zu)\n", n, factors.size(), factors.back());
    std::printf("overlapping ADEV at every octave: median %.1f ms (min %.1f, max %.1f)\n",
                oadevMs[2], oadevMs[0], oadevMs[4]);
    std::printf("whole table (ADEV, OADEV, MDEV, intervals): median %.1f ms\n", tableMs[2]);
    std::printf("RESULT stability readings=%zu oadev_octaves_ms=%.1f table_ms=%.1f bound_ms=1000 "
                "ratio=%.3f\n",
                n, oadevMs[2], tableMs[2], oadevMs[2] / 1000.0);
    return 0;
}
