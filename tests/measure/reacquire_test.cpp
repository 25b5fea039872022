// Finding the spot again: when a search is due, where the spot is in a band
// of rows, and the exposure it is then read with.
#include "measure/reacquire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using reacquire::Band;
using reacquire::Box;
using reacquire::Watch;

TEST(SpotWatch, SearchesOnlyAfterTheLineIsMissingForAWhileThenAtItsPace) {
    Watch w;
    double t = 100.0;
    w.step(t, true);
    EXPECT_FALSE(w.due(t));
    // Missing: not at once, only after kSearchAfterS.
    w.step(t += 0.1, false);
    EXPECT_FALSE(w.due(t));
    w.step(t += reacquire::kSearchAfterS - 0.05, false);
    EXPECT_FALSE(w.due(t));
    w.step(t += 0.1, false);
    EXPECT_TRUE(w.due(t));
    EXPECT_NEAR(w.missingFor(t), reacquire::kSearchAfterS + 0.05, 1e-9);
    // A search that found nothing: the next one kSearchEveryS later.
    w.searched(t);
    const double searchedAt = t;
    w.step(t += 0.5, false);
    EXPECT_FALSE(w.due(t));
    w.step(t = searchedAt + reacquire::kSearchEveryS, false);
    EXPECT_TRUE(w.due(t));
    w.searched(t);
    // Seen again: nothing due, and a new loss waits its full time again.
    w.step(t += 0.1, true);
    EXPECT_FALSE(w.due(t));
    EXPECT_EQ(w.missingFor(t), 0.0);
    w.step(t += 0.1, false);
    EXPECT_FALSE(w.due(t + reacquire::kSearchAfterS - 0.01));
    EXPECT_TRUE(w.due(t + reacquire::kSearchAfterS));
}

// A band of `rows` x 160 pixels from sensor row row0, column 1200: dark level
// 170 with 3 counts of noise, a spot of sigma 1.5 columns by 3 rows at
// (spotRow, spotCol), `height` counts high, clipped at 4095.
Band band(int row0, int rows, double spotRow, double spotCol, double height, unsigned seed = 1) {
    Band b{row0, 1200, rows, 160, {}};
    std::mt19937 gen(seed);
    std::normal_distribution<double> n(170.0, 3.0);
    b.px.resize(static_cast<std::size_t>(rows) * 160);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 160; ++c) {
            const double dr = (row0 + r - spotRow) / 3.0, dc = (1200 + c - spotCol) / 1.5;
            const double v = n(gen) + height * std::exp(-0.5 * (dr * dr + dc * dc));
            b.px[static_cast<std::size_t>(r) * 160 + c] =
                static_cast<std::uint16_t>(std::clamp(std::round(v), 0.0, 4095.0));
        }
    return b;
}

TEST(FindSpot, WhereverItIsInTheBandClippedOrNot) {
    struct Case {
        double row, col, height;
        bool clipped;
    };
    for (const Case& c : {Case{1000.3, 1290.4, 2000, false}, Case{900.0, 1250.0, 300, false},
                          Case{1090.6, 1300.2, 80000, true}, Case{896.5, 1210.0, 3500, false}}) {
        const Band b = band(888, 224, c.row, c.col, c.height);
        const Box none;
        const auto f = reacquire::findSpot(b, none, 4096);
        ASSERT_TRUE(f) << c.row;
        EXPECT_NEAR(f->row, c.row, 0.5) << c.row;
        EXPECT_NEAR(f->col, c.col, 1.0) << c.row;
        EXPECT_EQ(f->clipped, c.clipped) << c.row;
        EXPECT_NEAR(f->median, 170.0, 1.0);
        EXPECT_NEAR(f->noise, 3.0, 0.5);
    }
}

TEST(FindSpot, NothingInNoiseNorInTheSkippedBox) {
    // Laser off: the brightest noise pixel is no spot.
    for (unsigned seed = 1; seed <= 10; ++seed)
        EXPECT_FALSE(reacquire::findSpot(band(888, 224, 0, 0, 0, seed), Box{}, 4096)) << seed;
    // A spot only 20 counts high (under ten sigmas) is not taken for one.
    EXPECT_FALSE(reacquire::findSpot(band(888, 224, 1000, 1280, 20), Box{}, 4096));
    // The reference laser's spot is skipped; the main spot beside it found.
    Band b = band(888, 224, 1000, 1280, 1000);
    const Band ref = band(888, 224, 1050, 1340, 3500, 2);
    for (std::size_t i = 0; i < b.px.size(); ++i)
        b.px[i] = std::max(b.px[i], ref.px[i]);
    const Box skip{1035, 1065, 1325, 1355};
    const auto f = reacquire::findSpot(b, skip, 4096);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->row, 1000.0, 0.5);
    EXPECT_NEAR(f->col, 1280.0, 1.0);
    // Without the box the brighter reference would have been taken.
    EXPECT_NEAR(reacquire::findSpot(b, Box{}, 4096)->row, 1050.0, 0.5);
    // A short or empty block is no band.
    Band shortBand = band(888, 224, 1000, 1280, 1000);
    shortBand.px.resize(100);
    EXPECT_FALSE(reacquire::findSpot(shortBand, Box{}, 4096));
    EXPECT_FALSE(reacquire::findSpot(Band{}, Box{}, 4096));
}

TEST(ExposureAfterFind, ComesBackFromTheMaximumAtOnce) {
    reacquire::Found f;
    f.median = 170.0;
    // Clipped at 92 ms: a tenth.
    f.peak = 4095;
    f.clipped = true;
    EXPECT_NEAR(*reacquire::exposureAfterFind(92.0, f, 4096, 100.0), 9.2, 1e-9);
    // 2000 counts over the level at 10 ms: 0.6 of full scale.
    f.clipped = false;
    f.peak = 2170.0;
    EXPECT_NEAR(*reacquire::exposureAfterFind(10.0, f, 4096, 100.0),
                10.0 * (0.6 * 4096 - 170.0) / 2000.0, 1e-9);
    // Weak: raised, never beyond the cap.
    f.peak = 270.0;
    EXPECT_NEAR(*reacquire::exposureAfterFind(50.0, f, 4096, 100.0), 100.0, 1e-9);
    // Already right: nothing.
    f.peak = 170.0 + (0.6 * 4096 - 170.0) * 1.05;
    EXPECT_FALSE(reacquire::exposureAfterFind(10.0, f, 4096, 100.0));
    // Never below 0.01 ms.
    f.clipped = true;
    EXPECT_NEAR(*reacquire::exposureAfterFind(0.05, f, 4096, 100.0), 0.01, 1e-12);
}

} // namespace
