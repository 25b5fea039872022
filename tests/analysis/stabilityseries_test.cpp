// Readings made ready for the stability statistics: stretches kept apart,
// plain numbers at their interval, and the scale and sign of the deviations.
#include "analysis/stabilityseries.h"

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

TEST(StabilitySeries, StretchesStayApartAndPlainNumbersKeepTheirInterval) {
    SeriesInput in = risingWavelength();
    EXPECT_EQ(spans(gridSeries(in).runs), (Spans{{0, 6}}));
    EXPECT_DOUBLE_EQ(gridSeries(in).tau0, 1.0);
    // A break (a reconnection, a header) between readings 3 and 4.
    in.breaks = {3};
    const GridSeries g = gridSeries(in);
    EXPECT_EQ(spans(g.runs), (Spans{{0, 3}, {3, 6}}));
    EXPECT_EQ(g.t, (std::vector<double>{100, 101, 102, 103, 104, 105}));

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
