// Time of a full stability table (ADEV, overlapping ADEV, modified ADEV at
// octave averaging factors) of 10^6 readings of white frequency noise, and of
// the same readings with 5 % of their slots empty (short pauses: every term
// then checks its blocks' fill and corrects partly filled ones).
#include "analysis/stability.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

int main() {
    const std::size_t n = 1000000;
    // The fixed seed gives the same readings on every run with the same library, so timings can be
    // compared.
    std::mt19937_64 gen(1);
    std::normal_distribution<double> g(0.0, 1e-9);
    std::vector<double> y(n);
    for (double& v : y)
        v = g(gen);
    const auto runs = stability::oneRun(n);
    const auto factors = stability::octaveFactors(runs);

    using clock = std::chrono::steady_clock;
    std::vector<double> oadevMs, tableMs;
    // Five rounds, so that after sorting index 2 is the median, 0 the minimum and 4 the maximum.
    for (int round = 0; round < 5; ++round) {
        auto t0 = clock::now();
        // Summing the deviations uses every result, so the optimiser cannot drop the timed work;
        // the sum is also checked below.
        double sink = 0.0;
        // Built inside the timed span, so the overlapping ADEV figure includes the preparation as
        // well as all the factors.
        const stability::Prepared prep(y, runs);
        for (std::size_t m : factors)
            sink += *prep.oadev(m).deviation();
        auto t1 = clock::now();
        const auto table = stability::stabilityTable(y, runs, 1.0, factors);
        auto t2 = clock::now();
        oadevMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        tableMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        // Checked after the last clock reading, so it adds nothing to the times.
        if (sink <= 0.0 || table.size() != factors.size()) return 1;
    }
    std::vector<double> holed = y;
    std::bernoulli_distribution hole(0.05);
    // NaN marks an empty slot. The first and last readings are never emptied, so the series keeps
    // its full span; about 50,000 of the million slots are lost.
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (hole(gen)) holed[i] = std::nan("");
    std::vector<double> holedMs;
    // Three rounds here, so the median is at index 1 once sorted.
    for (int round = 0; round < 3; ++round) {
        auto t0 = clock::now();
        const auto table = stability::stabilityTable(holed, runs, 1.0, factors);
        holedMs.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
        if (table.size() != factors.size()) return 1;
    }
    std::sort(holedMs.begin(), holedMs.end());
    std::sort(oadevMs.begin(), oadevMs.end());
    std::sort(tableMs.begin(), tableMs.end());
    std::printf("readings %zu, octave factors %zu (1 .. %zu)\n", n, factors.size(), factors.back());
    std::printf("overlapping ADEV at every octave: median %.1f ms (min %.1f, max %.1f)\n",
                oadevMs[2], oadevMs[0], oadevMs[4]);
    std::printf("whole table (ADEV, OADEV, MDEV, intervals): median %.1f ms\n", tableMs[2]);
    std::printf("whole table with 5 %% of the slots empty: median %.1f ms\n", holedMs[1]);
    // The ratio is the median overlapping ADEV time over the 1000 ms bound: 250 ms would print
    // 0.250. It is only reported and does not change the exit code.
    std::printf("RESULT stability readings=%zu oadev_octaves_ms=%.1f table_ms=%.1f "
                "holed_table_ms=%.1f bound_ms=1000 ratio=%.3f\n",
                n, oadevMs[2], tableMs[2], holedMs[1], oadevMs[2] / 1000.0);
    return 0;
}
