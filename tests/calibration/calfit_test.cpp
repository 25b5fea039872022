/*
 * Checks the arithmetic of the wavelength calibration: polynomial fits of known wavelength against
 * column, the choice of fit order, offset shifts, and the coverage and grating warnings. The tests
 * build a set of calibration points, pass it with the current coefficients to the fitting
 * functions, and compare the candidate and its messages with hand-worked values. Coefficients run
 * from the offset upwards, four to a list, with unused ones zero. Two lists are kept side by side,
 * one for the program's own columns and one for the instrument's.
 */
#include "calibration/calfit.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

// Builds a point set whose lists stay in step, one entry per column. known and measured need at
// least as many values as cols. Row and peak width are constants that the checks here do not
// depend on.
CalPoints points(const std::vector<double>& cols, const std::vector<double>& known,
                 const std::vector<double>& measured) {
    CalPoints p;
    for (std::size_t i = 0; i < cols.size(); ++i) {
        p.calibc.push_back(cols[i]);
        p.calibm.push_back(cols[i]);
        p.calibrows.push_back(40.0);
        p.calibo.push_back(measured[i]);
        p.calibk.push_back(known[i]);
        // The residual is known minus measured, so a positive one means that the scale reads too
        // low and its offset must rise.
        p.calibr.push_back(known[i] - measured[i]);
        p.calibpkwidth.push_back(3.0);
        p.calibdevc.push_back(cols[i] + 0.5); // the instrument's column, half a pixel on
        p.calibdevk.push_back(known[i]);
    }
    return p;
}

TEST(CalPolyFit, LinearLeastSquaresByHand) {
    // (0,1) (1,3) (2,2): slope Sxy/Sxx = 1/2, intercept 2 - 1/2.
    const auto c = polyFit({0, 1, 2}, {1, 3, 2}, 1);
    ASSERT_TRUE(c);
    EXPECT_NEAR((*c)[0], 1.5, 1e-12);
    EXPECT_NEAR((*c)[1], 0.5, 1e-12);
    // Orders below three fill the unused higher coefficients with exact zeros, so the result can
    // always be evaluated as a cubic.
    EXPECT_EQ((*c)[2], 0.0);
    EXPECT_EQ((*c)[3], 0.0);
}

TEST(CalPolyFit, RecoversCubicOnSensorColumns) {
    const double q[4] = {805.0, -0.0125, 2.0e-7, -3.0e-11};
    std::vector<double> x, y;
    for (double col : {3.0, 400.0, 911.0, 1500.0, 2040.0}) {
        x.push_back(col);
        y.push_back(q[0] + q[1] * col + q[2] * col * col + q[3] * col * col * col);
    }
    const auto c = polyFit(x, y, 3);
    ASSERT_TRUE(c);
    // The tolerances shrink by 1000 for each power because columns are of the order of 1000: 1e-17
    // on the cubic term then weighs about as much as 1e-8 on the offset.
    EXPECT_NEAR((*c)[0], q[0], 1e-8);
    EXPECT_NEAR((*c)[1], q[1], 1e-11);
    EXPECT_NEAR((*c)[2], q[2], 1e-14);
    EXPECT_NEAR((*c)[3], q[3], 1e-17);
}

TEST(CalPolyFit, RefusesUnderdeterminedAndBadInput) {
    EXPECT_FALSE(polyFit({100, 100}, {800, 801}, 1)); // one abscissa only
    // A quadratic has three unknowns, so two points cannot fix it.
    EXPECT_FALSE(polyFit({100, 200}, {800, 801}, 2)); // too few points
    EXPECT_FALSE(polyFit({100, NAN, 300}, {800, 801, 802}, 1));
    // The two lists must have the same length.
    EXPECT_FALSE(polyFit({100, 200}, {800}, 1));
    // A result holds four coefficients, so order 3 is the highest there is.
    EXPECT_FALSE(polyFit({100, 200}, {800, 801}, 4));
}

TEST(CalDoCalFit, OnePointShiftsOffsetOnly) {
    const Coeffs qcal{800.0, -0.01, 1e-7, 0.0};
    const Coeffs scal{801.0, -0.011, 0.0, 0.0};
    Candidate cand{qcal, scal};
    const auto p = points({1000}, {790.25}, {790.0});
    // One point can only move the offset: 790.25 - 790.00 = 0.25, which takes 800 to 800.25 and
    // leaves the slope alone.
    const auto r = DoCalFit(p, 2048, qcal, scal, cand);
    EXPECT_EQ(r.order, 0);
    ASSERT_EQ(r.messages.size(), 2u);
    EXPECT_EQ(r.messages[0], "Attempting fit with 1 points");
    EXPECT_EQ(r.messages[1], "Shift (in air): new 790.2500, old 790.0000, diff 0.2500");
    EXPECT_DOUBLE_EQ(cand.newcalib[0], 800.25);
    EXPECT_EQ(cand.newcalib[1], -0.01);
    EXPECT_EQ(cand.newcalibs[0], 801.0); // the instrument's list keeps its offset here
}

TEST(CalDoCalFit, OrderFollowsPointsAndSpan) {
    struct Case {
        std::vector<double> cols;
        int order;
        const char* note; // nullptr: none
    };
    const char* lin = "Note: using linear calibration due to short calibration range";
    const char* quad = "Note: using quadratic calibration due to short calibration range";
    // ncols 1000: span < 200 linear, < 500 quadratic.
    const Case cases[] = {
        {{100, 250}, 1, lin},          // two close points
        {{100, 900}, 1, nullptr},      // two spread points: n - 1
        {{100, 150, 290}, 1, lin},     // three close points
        {{100, 300, 450}, 2, quad},    // span 350
        {{100, 500, 900}, 2, nullptr}, // three spread points: n - 1
        {{100, 400, 700, 900}, 3, nullptr},
        {{100, 200, 300, 400, 500}, 2, quad},
    };
    // The order is the number of points less one, at most 3, and is lowered further when the
    // columns span too little. Five points over 400 of 1000 columns would allow a cubic, but get a
    // quadratic with a note.
    for (const auto& c : cases) {
        std::vector<double> known;
        for (double x : c.cols)
            known.push_back(800.0 - 0.05 * x + 1e-6 * x * x);
        // The known wavelengths lie on a quadratic, so orders 2 and 3 must meet them to 1e-9. A
        // straight line through three of them can only come near, hence the wider limit of 0.2 nm.
        const auto p = points(c.cols, known, known);
        Candidate cand{};
        const auto r = DoCalFit(p, 1000, {}, {}, cand);
        SCOPED_TRACE(c.cols.size());
        EXPECT_EQ(r.order, c.order);
        EXPECT_TRUE(r.fitted);
        // The first message announces the attempt; a second one is there only when the short span
        // lowered the order.
        const bool hasNote = r.messages.size() == 2;
        EXPECT_EQ(hasNote, c.note != nullptr);
        if (hasNote && c.note) {
            EXPECT_EQ(r.messages[1], c.note);
        }
        // The candidate goes through the points to within the model error.
        for (std::size_t i = 0; i < c.cols.size(); ++i)
            EXPECT_NEAR(newscalex(cand.newcalib, c.cols[i]), known[i], c.order >= 2 ? 1e-9 : 0.2);
    }
}

TEST(CalDoCalFit, FailedFitKeepsCandidate) {
    // Two different wavelengths on the same column have no line through them, so the fit must fail
    // and leave both coefficient lists as they were.
    const auto p = points({500, 500}, {800, 801}, {800, 801});
    Candidate cand{{1, 2, 3, 4}, {5, 6, 7, 8}};
    const auto r = DoCalFit(p, 1000, {}, {}, cand);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.messages.back(), "Calibration: unable to fit");
    EXPECT_EQ(cand.newcalib, (Coeffs{1, 2, 3, 4}));
    EXPECT_EQ(cand.newcalibs, (Coeffs{5, 6, 7, 8}));
}

TEST(CalDoPolyFit, OnePointOrderShiftsBothOffsetsByMeanResidual) {
    const Coeffs qcal{800.0, -0.01, 1e-7, 2e-12};
    const Coeffs scal{801.0, -0.011, 0.0, 0.0};
    // Residuals 0.1 and 0.3: mean 0.2.
    const auto p = points({200, 900}, {790.1, 795.3}, {790.0, 795.0});
    const auto c = DoPolyFit(p, 0, qcal, scal);
    ASSERT_TRUE(c);
    // Unlike the one-point case of DoCalFit, this shift moves both lists: 800 to 800.2 and 801 to
    // 801.2.
    EXPECT_NEAR(c->newcalib[0], 800.2, 1e-12);
    EXPECT_NEAR(c->newcalibs[0], 801.2, 1e-12);
    for (std::size_t k = 1; k < 4; ++k) {
        EXPECT_EQ(c->newcalib[k], qcal[k]);
        EXPECT_EQ(c->newcalibs[k], scal[k]);
    }
}

TEST(CalDoPolyFit, InstrumentColumnFitUsesItsOwnColumns) {
    // calibk = 900 - 0.1 x on calibc; the instrument's column is x + 0.5, so its
    // line has the same slope and an offset lower by 0.05.
    const auto p = points({100, 600}, {890, 840}, {890, 840});
    const auto c = DoPolyFit(p, 1, {}, {});
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->newcalib[0], 900.0, 1e-9);
    EXPECT_NEAR(c->newcalib[1], -0.1, 1e-12);
    EXPECT_NEAR(c->newcalibs[0], 900.05, 1e-9);
    EXPECT_NEAR(c->newcalibs[1], -0.1, 1e-12);
}

TEST(CalResid, SumsOldAndNew) {
    // Residuals 0.1, -0.2; candidate misses the points by 0.01 and 0.03.
    auto p = points({0, 10}, {800.0, 801.0}, {799.9, 801.2});
    const auto r = residSums(p, {800.01, 0.103, 0, 0});
    // These are sums of squares, not of plain residuals: 0.01 + 0.04 = 0.05.
    EXPECT_NEAR(r.oldsum, 0.05, 1e-12);
    // At column 10 the candidate gives 800.01 + 1.03 = 801.04, which is 0.04 from the known 801
    // and adds 0.0016.
    EXPECT_NEAR(r.newsum, 0.0001 + 0.0016, 1e-12);
}

// Linear scale 900 nm at column 0 to 800 nm at column 1000: range 100 nm.
// Grating 1200/mm, focal 0.1 m, 1000 pixels of 14 um at 850 nm: sin 0.51, expected
// range 1.4e7 / (1.2e5 / sqrt(1 - 0.2601)) = 100.35 nm.
CheckInputs checkInputs() {
    CheckInputs in;
    in.candidate = {900.0, -0.1, 0.0, 0.0};
    in.colstart = 0;
    in.ncols = 1000;
    in.maxorder = 3;
    in.sensorwidth = 1000;
    in.pixelsize = 14e-6;
    in.focal = 0.1;
    in.grating = 1200;
    return in;
}

TEST(CalCheckOrder, CoverageWarnings) {
    struct Case {
        double halfspan; // calibk = 850 +/- halfspan
        int maxorder;
        int recommended;
        // A nullptr leaves the text unchecked, while "" demands that there be no warning.
        const char* text;
    };
    const Case cases[] = {
        {5.0, 3, 1,
         "WARNING: calibration data only covers 10% of the full wavelength range.\n\nSelect "
         "Linear fit order for better accuracy outside the range of calibration data, Quadratic "
         "or Cubic for better accuracy within the calibrated range."},
        {5.0, 0, 0, nullptr},
        {15.0, 3, 2,
         "WARNING: calibration data only covers 30% of the full wavelength range.\n\nSelect "
         "Linear or Quadratic fit order for better accuracy outside the range of calibration "
         "data, Cubic for better accuracy within the calibrated range."},
        {15.0, 1, 1, nullptr},
        {30.0, 3, 3, ""},
        {30.0, 2, 2, ""},
    };
    for (const auto& c : cases) {
        auto in = checkInputs();
        in.maxorder = c.maxorder;
        // Coverage comes from the known wavelengths alone: 845 to 855 is 10 nm of the 100 nm
        // range, or 10%. The columns and measured values have no part in the expected figures.
        const auto p = points({0, 1}, {850 - c.halfspan, 850 + c.halfspan}, {0, 0});
        const auto r = CheckOrder(p, in);
        SCOPED_TRACE(c.halfspan);
        // Coverage of 10% suggests order 1, 30% order 2 and 60% order 3, but never more than
        // maxorder.
        EXPECT_EQ(r.recommended, c.recommended);
        EXPECT_NEAR(r.minlam, 800.0, 1e-12);
        EXPECT_NEAR(r.maxlam, 900.0, 1e-12);
        EXPECT_NEAR(r.expectedRange, 100.35, 0.01);
        if (c.text) {
            EXPECT_EQ(r.text, c.text);
        }
    }
}

TEST(CalCheckOrder, GratingWarningWhateverTheCoverage) {
    auto in = checkInputs();
    in.grating = 600; // sin 0.255: expected 1.4e7 / (6e4 / 0.966942) = 225.6 nm
    // 60 nm of 100 nm is enough coverage for a cubic, so the grating warning must stand alone.
    const auto p = points({0, 1}, {820, 880}, {0, 0});
    const auto r = CheckOrder(p, in);
    EXPECT_EQ(r.recommended, 3);
    EXPECT_EQ(r.text, "\n*********** WARNING ***********\nWavemeter range 100.0nm\nExpect approx "
                      "225.6nm\nCheck grating spacing or try wider calibration range.\n"
                      "******************************\n");
    // Only 2 nm of 100 nm are covered, so both warnings apply: the coverage text comes first, then
    // the grating block after a blank line.
    const auto narrow = CheckOrder(points({0, 1}, {849, 851}, {0, 0}), in);
    EXPECT_EQ(narrow.recommended, 1);
    EXPECT_NE(narrow.text.find("covers 2% of"), std::string::npos);
    EXPECT_NE(narrow.text.find("range.\n\n*********** WARNING"), std::string::npos);
}

TEST(CalShift, ChangesOnlyOffsets) {
    const Coeffs qcal{800.0, -0.01, 1e-7, 2e-12};
    const Coeffs scal{801.0, -0.011, 3e-8, 0.0};
    // The same 0.004 nm is added to both offsets; the higher coefficients must come back bit for
    // bit.
    const auto r = WmCalShift(qcal, scal, 0.004);
    EXPECT_NEAR(r.shift, 0.004, 1e-12);
    EXPECT_EQ(r.qcal, (Coeffs{800.004, -0.01, 1e-7, 2e-12}));
    EXPECT_NEAR(r.scal[0], 801.004, 1e-12);
    EXPECT_EQ(r.scal[1], -0.011);
    EXPECT_EQ(r.scal[2], 3e-8);
    EXPECT_EQ(r.scal[3], 0.0);
}

// The one-point shift after several points: the mean residual, so that the
// residuals at those points sum to zero and their rms can only shrink.
TEST(CalShift, MeanResidualOfAllPoints) {
    // Without points there is no mean, so the result is empty rather than zero.
    EXPECT_FALSE(meanResidual(CalPoints{}));
    const auto one = points({1000}, {790.25}, {790.0});
    EXPECT_NEAR(*meanResidual(one), 0.25, 1e-12);
    // Residuals +4, +2 and +9 pm: mean +5 pm.
    const auto three = points({300, 1200, 2100}, {790.004, 785.002, 780.009}, {790, 785, 780});
    const double shift = *meanResidual(three);
    EXPECT_NEAR(shift, 0.005, 1e-12);
    double before = 0, after = 0, sum = 0;
    for (double r : three.calibr) {
        before += r * r;
        after += (r - shift) * (r - shift);
        sum += r - shift;
    }
    // In pm squared, 16 + 4 + 81 = 101 before the shift, and 1 + 9 + 16 = 26 after it.
    EXPECT_LT(after, before);
    EXPECT_NEAR(sum, 0.0, 1e-12);
    auto bad = three;
    // A single residual that is not a number makes the mean unusable, so none is returned.
    bad.calibr[1] = std::nan("");
    EXPECT_FALSE(meanResidual(bad));
}

// The verification's summary names the order, the coefficients, the rms
// residual (the shift's: calibr less its mean) and the coverage.
TEST(CalVerifySummary, OrderCoefficientsResidualAndCoverage) {
    // Known wavelengths exactly on 900 - 0.01 x: a linear fit leaves nothing.
    const auto p = points({100, 1100, 2100}, {899.0, 889.0, 879.0}, {899.001, 888.998, 879.003});
    CheckResult chk;
    // Printed without decimals, so 76.9 appears as 77%.
    chk.coverage = 76.9;
    chk.minlam = 874.0;
    chk.maxlam = 900.0;
    const std::string lin = verifySummary(p, {900.0, -0.01, 0, 0}, "Linear", false, chk);
    EXPECT_NE(lin.find("Linear fit through 3 points\n"), std::string::npos) << lin;
    EXPECT_NE(lin.find("Offset c0 =  9.0000000000e+02"), std::string::npos) << lin;
    EXPECT_NE(lin.find("Slope  c1 = -1.0000000000e-02"), std::string::npos) << lin;
    // The figure before the fit comes from the residuals -1, +2 and -3 pm: the root of 14 / 3 is
    // 2.160.
    EXPECT_NE(lin.find("RMS residual 0.000 pm (before: 2.160 pm)"), std::string::npos) << lin;
    EXPECT_NE(lin.find("Points from 879.000 to 899.000 nm cover 77% of the range 874.000 to "
                       "900.000 nm"),
              std::string::npos)
        << lin;
    // Residuals -1, +2, -3 pm (mean -0.667): after the shift 0.333, 2.667, 2.333.
    const std::string shift = verifySummary(p, {900.0, -0.01, 0, 0}, "1-point", true, chk);
    // The flag selects the residuals of the shift. With the same coefficients as above the result
    // is now the root of (0.111 + 7.111 + 5.444) / 3, about 2.055, instead of 0.
    EXPECT_NE(shift.find("RMS residual 2.055 pm"), std::string::npos) << shift;
}

TEST(CalPoints, RemoveLastEmptiesEveryList) {
    auto p = points({100, 200}, {800, 801}, {800, 801});
    // Each list must lose its last entry together with the others, otherwise the same index would
    // no longer mean the same point.
    p.removeLast();
    EXPECT_EQ(p.size(), 1u);
    EXPECT_EQ(p.calibdevk.size(), 1u);
    EXPECT_EQ(p.calibr.size(), 1u);
    p.removeLast();
    p.removeLast(); // nothing left: no effect
    EXPECT_EQ(p.size(), 0u);
    EXPECT_TRUE(p.calibpkwidth.empty());
}

} // namespace
