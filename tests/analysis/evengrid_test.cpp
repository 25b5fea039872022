// Readings at uneven times on an even grid: one slot per evenly spaced
// reading, jittered readings in their nearest slot, two in one slot averaged,
// short pauses kept in the run as empty slots and a longer one ending it, and
// the grid spacing for a loop that skips. Then
// a series made ready for the statistics: stretches kept apart, plain numbers
// at their interval, and the scale and sign of the deviations.
#include "analysis/evengrid.h"
#include "analysis/stabilityseries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace stability;

namespace {

std::vector<std::pair<std::size_t, std::size_t>> spans(const std::vector<Run>& runs) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const Run& r : runs)
        out.emplace_back(r.begin, r.end);
    return out;
}

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// Slot values with an empty slot (not a number) written as "-".
std::vector<std::string> slots(const std::vector<double>& y) {
    std::vector<std::string> out;
    for (double v : y)
        out.push_back(std::isnan(v) ? "-" : std::to_string(v));
    return out;
}

// A laser at 780 nm rising by 1 pm per second, read once a second.
SeriesInput risingWavelength() {
    SeriesInput in;
    for (int i = 0; i < 6; ++i) {
        in.t.push_back(100.0 + i);
        in.v.push_back(780.0 + 0.001 * i);
    }
    in.quantity = Quantity::Wavelength;
    return in;
}

} // namespace

TEST(EvenGrid, SlotsRunsAndAverages) {
    const double E = std::nan("");
    struct Case {
        const char* what;
        std::vector<double> t, y;
        std::vector<double> gt, gy;
        Spans runs;
    } cases[] = {
        {"even, one missing",
         {10, 11, 12, 13, 15, 16},
         {1, 2, 3, 4, 6, 7},
         {10, 11, 12, 13, 14, 15, 16},
         {1, 2, 3, 4, E, 6, 7},
         {{0, 7}}},
        {"jittered",
         {0, 0.9, 2.2, 2.9, 4.1},
         {1, 2, 3, 4, 5},
         {0, 1, 2, 3, 4},
         {1, 2, 3, 4, 5},
         {{0, 5}}},
        {"two in a slot", {0, 0.8, 1.2, 3.0}, {1, 2, 4, 8}, {0, 1, 2, 3}, {1, 3, E, 8}, {{0, 4}}},
        {"a pause of ten slots stays in the run",
         {0, 1, 12, 13},
         {1, 2, 3, 4},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
         {1, 2, E, E, E, E, E, E, E, E, E, E, 3, 4},
         {{0, 14}}},
        {"a pause of eleven ends it",
         {0, 1, 13, 14},
         {1, 2, 3, 4},
         {0, 1, 13, 14},
         {1, 2, 3, 4},
         {{0, 2}, {2, 4}}},
        {"one reading", {5}, {1}, {5}, {1}, {{0, 1}}},
        {"none", {}, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Gridded g = onGrid(c.t, c.y, 1.0);
        EXPECT_EQ(g.t, c.gt);
        EXPECT_EQ(slots(g.y), slots(c.gy));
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

TEST(StabilitySeries, StretchesStayApartAndPlainNumbersKeepTheirInterval) {
    SeriesInput in = risingWavelength();
    EXPECT_EQ(spans(gridSeries(in).runs), (Spans{{0, 6}}));
    EXPECT_DOUBLE_EQ(gridSeries(in).tau0, 1.0);
    // A break (a reconnection, a header) between readings 3 and 4.
    in.breaks = {3};
    const GridSeries g = gridSeries(in);
    EXPECT_EQ(spans(g.runs), (Spans{{0, 3}, {3, 6}}));
    EXPECT_EQ(g.t, (std::vector<double>{100, 101, 102, 103, 104, 105}));
    // A reading missing (a short pause): one run, the slot empty, and the
    // readings' mean (hence every deviation) from the readings alone.
    SeriesInput paused = risingWavelength();
    paused.t.erase(paused.t.begin() + 2);
    paused.v.erase(paused.v.begin() + 2);
    paused.absolute = true;
    paused.tau0 = 1.0; // left to itself, the grid doubles its slot for one hole in five
    const GridSeries gp = gridSeries(paused);
    EXPECT_EQ(spans(gp.runs), (Spans{{0, 6}}));
    ASSERT_EQ(gp.y.size(), 6u);
    EXPECT_TRUE(std::isnan(gp.y[2]));
    EXPECT_NEAR(gp.y[0], -0.001 * (0 + 1 + 3 + 4 + 5) / 5 * 1000, 1e-5);

    SeriesInput plain;
    plain.v = {1, 2, 3, 4, 5};
    plain.t = {0, 0.5, 1.0, 1.5, 2.0};
    plain.timed = false;
    plain.tau0 = 0.5;
    plain.breaks = {2};
    const GridSeries p = gridSeries(plain);
    EXPECT_DOUBLE_EQ(p.tau0, 0.5);
    EXPECT_EQ(spans(p.runs), (Spans{{0, 2}, {2, 5}}));
    // An unknown unit: the readings minus their mean, as they are.
    EXPECT_EQ(p.y, (std::vector<double>{-2, -1, 0, 1, 2}));
    EXPECT_EQ(p.unit, "");
}

TEST(StabilitySeries, AbsoluteDeviationsKeepTheReadingsSign) {
    // Fractional frequency falls as the wavelength rises.
    const GridSeries fr = gridSeries(risingWavelength());
    EXPECT_EQ(fr.unit, "");
    ASSERT_EQ(fr.y.size(), 6u);
    EXPECT_NEAR(fr.y[1] - fr.y[0], -0.001 / 780.0, 1e-11);
    EXPECT_LT(*driftRate(fr.t, fr.y, fr.runs), 0.0);

    // In pm the deviations are the wavelength's own: up by 1 pm a second.
    SeriesInput in = risingWavelength();
    in.absolute = true;
    const GridSeries pm = gridSeries(in);
    EXPECT_EQ(pm.unit, "pm");
    ASSERT_EQ(pm.y.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(pm.y[i], static_cast<double>(i) - 2.5, 1e-5) << i;
    EXPECT_NEAR(*driftRate(pm.t, pm.y, pm.runs), 1.0, 1e-5);

    // A frequency rising by 1 MHz a second drifts up in MHz.
    SeriesInput thz;
    for (int i = 0; i < 4; ++i) {
        thz.t.push_back(i);
        thz.v.push_back(384.0 + 1e-6 * i);
    }
    thz.quantity = Quantity::Frequency;
    thz.absolute = true;
    const GridSeries mhz = gridSeries(thz);
    EXPECT_EQ(mhz.unit, "MHz");
    EXPECT_NEAR(*driftRate(mhz.t, mhz.y, mhz.runs), 1.0, 1e-6);
}
