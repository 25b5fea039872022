#include "core/config.h"
#include "core/initwmv.h"

#include "analysis/scale.h"
#include "analysis/sensor_timing.h"
#include "analysis/units.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Initwmv, StartVectorsWithAndWithoutRotation) {
    struct Case {
        bool rotated;
        std::size_t length;
    };
    for (const Case c : {Case{false, 6}, Case{true, 7}}) {
        Wmv w;
        w.fit2dgrot = c.rotated;
        initwmv(w);
        EXPECT_EQ(w.gauss2dcoeffs_init.size(), c.length) << c.rotated;
        EXPECT_EQ(w.ref2dcoeffs_init.size(), c.length);
        EXPECT_EQ(w.gauss2dcoeffs.size(), c.length);
        EXPECT_EQ(w.ycoeff.size(), c.length);
        EXPECT_EQ(w.ref2dcoeffs.size(), c.length);
        EXPECT_DOUBLE_EQ(w.gauss2dcoeffs[3], 1.5);
        EXPECT_DOUBLE_EQ(w.ref2dcoeffs[3], 2.0);
        initwmv(w); // a second call keeps the length
        EXPECT_EQ(w.gauss2dcoeffs.size(), c.length);
    }
}

TEST(Initwmv, RangeEndsWithNegativeSlope) {
    Wmv w;
    w.qcal = {792.294203, -0.00844491786, -1.2002195e-07, 0.0};
    w.colstart = 100;
    w.ncols = 999;
    initwmv(w);
    // The smaller wavelength belongs to one past the window's last column.
    EXPECT_DOUBLE_EQ(w.minlambda, scalex(w.qcal, 100 + 999 + 1));
    EXPECT_DOUBLE_EQ(w.maxlambda, scalex(w.qcal, 100));
    EXPECT_LT(w.minlambda, w.maxlambda);
    EXPECT_NEAR(w.maxlambda, 792.294203 - 0.844491786 - 1.2002195e-03, 1e-9);
}

TEST(Initwmv, DerivedValues) {
    Wmv w;
    w.maxshutter = 250.0;
    w.dcol_dT_withdrift = 0.37;
    w.dcol_dT_nodrift = 0.9;
    initwmv(w);
    EXPECT_EQ(w.sw2dmax, tms_to_sw(250.0, 20));
    EXPECT_GT(w.sw2dmax, 1);
    EXPECT_DOUBLE_EQ(w.dcol_dT, 0.37);
    EXPECT_DOUBLE_EQ(w.nairmin1, nsmin1(0.5 * (w.minlambda + w.maxlambda)));
    EXPECT_NEAR(w.nairmin1, 2.75e-4, 0.1e-4); // standard air near 780 nm

    // The grating's expansion (5.2e-7 /K) changes its line density G = 1800 /mm;
    // in the Littrow mount sin(theta) = G lc / 2 the line then moves by
    // tco f G lc / cos(theta) radians per kelvin times the focal length f = 0.1 m,
    // in pixels of 2.2 um, against the column direction (q1 < 0). Worked out
    // for the default calibration: range 769.5986 to 792.2942 nm, lc = 780.9464 nm,
    // sin(theta) = 0.702852, cos(theta) = 0.711336:
    // 5.2e-7 * 0.1 * 1800 * 7.809464e-4 / (0.711336 * 2.2e-6) = 0.0467089 columns/K.
    EXPECT_NEAR(w.minlambda, 769.5986, 1e-4);
    EXPECT_NEAR(w.dcol_dT_grating, -0.0467089, 1e-7);
}

TEST(TcoGrating, ScalesOnceAfterInitwmv) {
    struct Case {
        bool on;
        double nodrift, withdrift;
    };
    for (const Case c : {Case{false, 0.5, 0.0}, Case{true, 0.5, 0.0}, Case{true, 0.0, 2.0}}) {
        Wmv w;
        w.TCOgrating = c.on;
        w.dcol_dT_nodrift = c.nodrift;
        w.dcol_dT_withdrift = c.withdrift;
        initwmv(w);
        const double g = w.dcol_dT_grating;
        ASSERT_NE(g, 0.0);
        EXPECT_EQ(applyTcoGrating(w), c.on);
        auto scaled = [&](double v) { return !c.on ? v : (v == 0.0 ? g : v * g); };
        EXPECT_DOUBLE_EQ(w.dcol_dT_nodrift, scaled(c.nodrift));
        EXPECT_DOUBLE_EQ(w.dcol_dT_withdrift, scaled(c.withdrift));
        EXPECT_DOUBLE_EQ(w.dcol_dT, scaled(c.withdrift));
    }
}
