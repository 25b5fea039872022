// The time-series window offscreen: points, the shown span, the value range,
// unit changes, the mode switches and the buttons.
#include "core/wmv.h"
#include "timeseries/timewindow.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>

#include <gtest/gtest.h>

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "timewindow_test";
    static char* argv[] = {name, nullptr};
    static QApplication a(argc, argv);
    return a;
}

struct Rig {
    Wmv wmv;
    std::unique_ptr<WmTimeWidget> w;
    Rig() {
        app();
        wmv.nairmin1 = 0.000275158;
        wmv.press = 900.0;
        wmv.t1longav = 20.0;
        wmv.units = "nm raw";
        wmv.wavelength = 780.0;
        wmv.fastmode = true;
        wmv.ultrafast = true;
        w = std::make_unique<WmTimeWidget>(wmv);
    }
    int drawn() const { return w->curve->data()->size(); }
};

TEST(TimeWindow, StartsWithFastModesOffAndTheCentreAtTheReading) {
    Rig r;
    EXPECT_FALSE(r.wmv.fastmode);
    EXPECT_FALSE(r.wmv.ultrafast);
    EXPECT_NEAR(r.w->centreBox->value(), 780.0, 1e-9);
    EXPECT_NEAR(r.w->halfBox->value(), 0.1, 1e-9);
    EXPECT_NEAR(r.w->spanBox->value(), 2.0, 1e-9);
    EXPECT_EQ(r.w->valueGroup->title(), "Wavelength");
    EXPECT_EQ(r.w->plot->yAxis->label(), "Wavelength (nm raw)");
}

TEST(TimeWindow, FirstPointAtZeroAndTheFixedSpan) {
    Rig r;
    r.w->tfixBox->setChecked(true);
    r.w->addPoint(5000.0, 780.001);
    EXPECT_DOUBLE_EQ(r.w->store().x()[0], 0.0);
    EXPECT_EQ(r.drawn(), 1); // one point: everything
    for (int i = 1; i < 100; ++i)
        r.w->addPoint(5000.0 + 0.1 * i, 780.001);
    // 2 s at 0.1 s: 20 + 20 points, time axis [last - 2, last].
    EXPECT_EQ(r.drawn(), 40);
    EXPECT_NEAR(r.w->plot->xAxis->range().lower, 7.9, 1e-9);
    EXPECT_NEAR(r.w->plot->xAxis->range().upper, 9.9, 1e-9);
    r.w->addPoint(5000.0 + 9.9, 780.002); // same time as the last: everything
    EXPECT_EQ(r.drawn(), 101);
    r.w->tfixBox->setChecked(false);
    EXPECT_EQ(r.drawn(), 101);
    r.w->Clear();
    r.w->addPoint(9000.0, 780.0);
    EXPECT_DOUBLE_EQ(r.w->store().x()[0], 0.0);
    EXPECT_EQ(r.w->store().size(), 1u);
}

TEST(TimeWindow, FixingTheValueAxis) {
    Rig r;
    r.wmv.minlambda = 770.0;
    r.wmv.maxlambda = 790.0;
    r.w->yfixBox->setChecked(true); // no points: middle of the range
    EXPECT_NEAR(r.w->centreBox->value(), 780.0, 1e-9);
    EXPECT_NEAR(r.w->halfBox->value(), 0.1, 1e-9);
    EXPECT_NEAR(r.w->plot->yAxis->range().lower, 779.9, 1e-9);
    r.w->yfixBox->setChecked(false);
    r.w->addPoint(1.0, 780.001);
    r.w->addPoint(2.0, 780.003);
    r.w->addPoint(3.0, 780.002);
    r.w->yfixBox->setChecked(true);
    EXPECT_NEAR(r.w->centreBox->value(), 780.002, 1e-9);
    EXPECT_NEAR(r.w->halfBox->value(), 0.002, 1e-9);
    EXPECT_NEAR(r.w->plot->yAxis->range().lower, 780.000, 1e-9);
    EXPECT_NEAR(r.w->plot->yAxis->range().upper, 780.004, 1e-9);
    r.w->Clear();
    EXPECT_FALSE(r.w->yfixBox->isChecked());
    EXPECT_NEAR(r.w->centreBox->value(), 780.0, 1e-9);
}

TEST(TimeWindow, RelativeModeUnitChangeKeepsTheShape) {
    Rig r;
    r.wmv.RelMode = true;
    r.wmv.relwavelength = 780.0;
    r.w->DoYUnits("nm vac");
    r.w->addPoint(1.0, 0.001);
    r.w->addPoint(2.0, -0.002);
    r.w->unitBox->setCurrentText("THz");
    const auto& y = r.w->store().y();
    ASSERT_EQ(y.size(), 2u);
    EXPECT_LT(y[0], 0.0);
    EXPECT_NEAR(y[1] / y[0], -2.0, 1e-9);
    EXPECT_EQ(r.w->valueGroup->title(), "Frequency");
    // A new point lands where the converted one is, up to the air index
    // (the stored "nm vac" deviation carried it, a new raw deviation does not).
    r.w->addPoint(3.0, 0.001);
    EXPECT_NEAR(y[2] / y[0], 1.0, 5e-4);
}

TEST(TimeWindow, VacuumAirChangeConvertsEveryPoint) {
    Rig r;
    r.w->DoYUnits("nm vac");
    r.w->addPoint(1.0, 780.0);
    r.w->addPoint(2.0, 781.0);
    const double v0 = r.w->store().y()[0];
    r.w->DoYUnits("nm air");
    const double nair = 1.0 + 0.9828927120791489 * 0.000275158;
    EXPECT_NEAR(r.w->store().y()[0], v0 / nair, 1e-9);
    EXPECT_LT(r.w->store().y()[1], 781.0);
}

TEST(TimeWindow, ModeSwitchesFollowTheFlags) {
    Rig r;
    r.wmv.show2d = true;
    r.w->fastBox->setChecked(true);
    EXPECT_TRUE(r.wmv.fastmode);
    EXPECT_FALSE(r.wmv.show2d);
    r.w->fastBox->setChecked(false);
    EXPECT_TRUE(r.wmv.show2d);
    r.wmv.fastmode = true; // as the server's "fast" command does
    r.w->syncModeBoxes();
    EXPECT_TRUE(r.w->fastBox->isChecked());
    r.w->fasterBox->setChecked(true);
    EXPECT_TRUE(r.wmv.ultrafast);
    r.wmv.timeseries = true;
    r.w->PauseTime();
    EXPECT_FALSE(r.wmv.timeseries);
    r.w->PauseTime();
    EXPECT_TRUE(r.wmv.timeseries);
    r.w->AbortTime();
    EXPECT_FALSE(r.wmv.timeseries);
    EXPECT_FALSE(r.wmv.fastmode);
    EXPECT_FALSE(r.wmv.ultrafast);
}

} // namespace
