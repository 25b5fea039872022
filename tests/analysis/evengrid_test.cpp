// Readings at uneven times on an even grid: one slot per evenly spaced
// reading, jittered readings in their nearest slot, two in one slot averaged,
// an empty slot ending a run, and the grid spacing for a loop that skips.
#include "analysis/evengrid.h"

#include <gtest/gtest.h>

using namespace stability;

namespace {

std::vector<std::pair<std::size_t, std::size_t>> spans(const std::vector<Run>& runs) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const Run& r : runs)
        out.emplace_back(r.begin, r.end);
    return out;
}

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

} // namespace

TEST(EvenGrid, SlotsRunsAndAverages) {
    struct Case {
        const char* what;
        std::vector<double> t, y;
        std::vector<double> gt, gy;
        Spans runs;
    } cases[] = {
        {"even, one missing",
         {10, 11, 12, 13, 15, 16},
         {1, 2, 3, 4, 6, 7},
         {10, 11, 12, 13, 15, 16},
         {1, 2, 3, 4, 6, 7},
         {{0, 4}, {4, 6}}},
        {"jittered",
         {0, 0.9, 2.2, 2.9, 4.1},
         {1, 2, 3, 4, 5},
         {0, 1, 2, 3, 4},
         {1, 2, 3, 4, 5},
         {{0, 5}}},
        {"two in a slot", {0, 0.8, 1.2, 3.0}, {1, 2, 4, 8}, {0, 1, 3}, {1, 3, 8}, {{0, 2}, {2, 3}}},
        {"one reading", {5}, {1}, {5}, {1}, {{0, 1}}},
        {"none", {}, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Gridded g = onGrid(c.t, c.y, 1.0);
        EXPECT_EQ(g.t, c.gt);
        EXPECT_EQ(g.y, c.gy);
        EXPECT_EQ(spans(g.runs), c.runs);
    }
}

TEST(EvenGrid, SpacingGrowsUntilAlmostEverySlotHoldsAReading) {
    std::vector<double> even, skipping, paused;
    for (int i = 0; i < 300; ++i)
        even.push_back(0.1 * i);
    // Steps of 0.5, 0.5, 1.0 s: at the median 0.5 s every third slot is
    // empty; at 1 s none is.
    double t = 0.0;
    for (int i = 0; i < 300; ++i) {
        skipping.push_back(t);
        t += i % 3 == 2 ? 1.0 : 0.5;
    }
    // Even at 0.2 s with two pauses of 10 s: pauses are not holes.
    t = 0.0;
    for (int i = 0; i < 300; ++i) {
        paused.push_back(t);
        t += i == 100 || i == 200 ? 10.0 : 0.2;
    }
    EXPECT_NEAR(gridSpacing(even), 0.1, 1e-12);
    EXPECT_NEAR(gridSpacing(skipping), 1.0, 1e-12);
    EXPECT_NEAR(gridSpacing(paused), 0.2, 1e-12);
    EXPECT_EQ(onGrid(paused, std::vector<double>(300, 1.0), 0.2).runs.size(), 3u);
    EXPECT_EQ(gridSpacing({1.0}), 0.0);
    EXPECT_EQ(gridSpacing({1.0, 1.0}), 0.0);
}
