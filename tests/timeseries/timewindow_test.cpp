// The time-series window offscreen: points, the shown span, the value range,
// unit changes, the mode switches and the buttons.
#include "core/wmv.h"
#include "timeseries/allanview.h"
#include "timeseries/timewindow.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QSemaphore>
#include <QSplitter>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Made once and never destroyed, like the other suites' applications: a
// static one would go at exit after the platform's own objects and leave
// Qt's font caches behind.
QApplication& app() {
    static int argc = 1;
    static char name[] = "timewindow_test";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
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
    // Processes events until the Allan view has shown more than `after`
    // results; false when none came within the deadline.
    bool allanAfter(int after, int deadlineMs = 5000) {
        QElapsedTimer t;
        t.start();
        while (w->allan->shown() <= after && t.elapsed() < deadlineMs)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return w->allan->shown() > after;
    }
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

TEST(TimeWindow, CentreStartsAtTheReadingInTheWindowsUnit) {
    Rig r;
    // nm vac: the raw 780 nm in the instrument's air (900 hPa) is about
    // 0.19 nm longer in vacuum, not the raw number.
    r.wmv.units = "nm vac";
    WmTimeWidget vac(r.wmv);
    EXPECT_GT(vac.centreBox->value(), 780.15);
    EXPECT_LT(vac.centreBox->value(), 780.25);
    r.wmv.units = "THz";
    WmTimeWidget thz(r.wmv);
    EXPECT_NEAR(thz.centreBox->value(), 299792.458 / vac.centreBox->value(), 1e-3);
    // Relative mode: the present deviation, 2 pm.
    r.wmv.units = "nm raw";
    r.wmv.RelMode = true;
    r.wmv.relwavelength = 779.998;
    WmTimeWidget rel(r.wmv);
    EXPECT_NEAR(rel.centreBox->value(), 0.002, 1e-9);
    // No reading yet: the middle of the range.
    r.wmv.RelMode = false;
    r.wmv.wavelength = 0.0;
    r.wmv.minlambda = 770.0;
    r.wmv.maxlambda = 790.0;
    WmTimeWidget none(r.wmv);
    EXPECT_NEAR(none.centreBox->value(), 780.0, 1e-9);
}

TEST(TimeWindow, AllanViewOfADriftingReading) {
    Rig r;
    ASSERT_TRUE(r.w->allan->isVisibleTo(r.w.get()));
    const int before = r.w->allan->shown();
    // 0.5 pm/s for 60 s, a reading every 0.1 s.
    for (int i = 0; i < 600; ++i)
        r.w->addPoint(1000.0 + 0.1 * i, 780.0 + 0.0005 * 0.1 * i);
    ASSERT_TRUE(r.allanAfter(before));
    EXPECT_EQ(r.w->allan->result().scaleUnit, "");
    // A computation under way when the scale changes is never shown: the
    // first result after the change is in the new scale. The thread pool is
    // held busy so that the computation is still waiting at the change.
    QThreadPool* pool = QThreadPool::globalInstance();
    while (pool->activeThreadCount() > 0) { // no computation in flight
        pool->waitForDone();
        QApplication::processEvents();
    }
    QSemaphore gate;
    const int threads = pool->maxThreadCount();
    for (int i = 0; i < threads; ++i)
        pool->start([&gate] { gate.acquire(); });
    r.w->addPoint(1000.0 + 0.1 * 600, 780.0 + 0.0005 * 0.1 * 600);
    r.w->refreshAllan();
    const int atChange = r.w->allan->shown();
    r.w->allan->scaleBox->setCurrentIndex(1); // absolute
    EXPECT_EQ(r.w->allan->scaleBox->currentText(), "pm");
    std::vector<std::string> shownUnits;
    QObject::connect(r.w->allan, &WmAllanView::resultShown, r.w.get(),
                     [&] { shownUnits.push_back(r.w->allan->result().scaleUnit); });
    gate.release(threads);
    ASSERT_TRUE(r.allanAfter(atChange));
    ASSERT_FALSE(shownUnits.empty());
    EXPECT_EQ(shownUnits.front(), "pm");
    ASSERT_EQ(r.w->allan->result().scaleUnit, "pm");
    const auto& res = r.w->allan->result();
    ASSERT_GE(res.points.size(), 8u);
    EXPECT_EQ(res.used, 601u);
    EXPECT_EQ(res.runs, 1u);
    // A linear drift D: sigma(tau) = D tau / sqrt 2.
    for (const auto& p : res.points)
        EXPECT_NEAR(p.sigma, 0.5 * p.tau / std::sqrt(2.0), 1e-3 * p.tau) << p.tau;
    EXPECT_EQ(r.w->allan->points->data()->size(), static_cast<int>(res.points.size()));
    EXPECT_EQ(r.w->allan->guide->data()->size(), 2);
    EXPECT_EQ(r.w->allan->plot->yAxis->label(), "Allan deviation (pm)");
    EXPECT_TRUE(r.w->allan->summary->text().contains(QStringLiteral("drift\u00A00.5\u00A0pm/s")))
        << r.w->allan->summary->text().toStdString();

    // While measuring: new points reach the view within a second or so; a
    // pause of 10 s splits the readings into two runs.
    const int shown = r.w->allan->shown();
    for (int i = 0; i < 100; ++i)
        r.w->addPoint(1070.0 + 0.1 * i, 780.0);
    ASSERT_TRUE(r.allanAfter(shown, 2000));
    EXPECT_EQ(r.w->allan->result().used, 701u);
    EXPECT_EQ(r.w->allan->result().runs, 2u);

    // Hidden, it costs nothing; shown again, it catches up.
    r.w->allanBox->setChecked(false);
    const int hidden = r.w->allan->shown();
    r.w->addPoint(1080.0, 780.0);
    EXPECT_FALSE(r.allanAfter(hidden, 1200));
    r.w->allanBox->setChecked(true);
    ASSERT_TRUE(r.allanAfter(hidden));
    EXPECT_EQ(r.w->allan->result().used, 702u);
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

// "Fix" with no points and "Clear" give the default range in the window's
// unit: a THz plot around 384 THz, not around the nm middle 780.
TEST(TimeWindow, DefaultRangeFollowsTheUnit) {
    Rig r;
    r.wmv.minlambda = 770.0;
    r.wmv.maxlambda = 790.0;
    r.w->DoYUnits("THz");
    r.w->yfixBox->setChecked(true); // no points
    const double centre = r.w->centreBox->value();
    EXPECT_GT(centre, 383.0);
    EXPECT_LT(centre, 385.0);
    EXPECT_NEAR(r.w->halfBox->value(), 0.1 * centre / 780.0, 1e-3);
    EXPECT_NEAR(r.w->plot->yAxis->range().center(), centre, 1e-9);
    r.w->addPoint(1.0, 780.001);
    r.w->Clear();
    EXPECT_NEAR(r.w->centreBox->value(), centre, 1e-9);
    r.w->DoYUnits("nm raw");
    r.w->Clear();
    EXPECT_NEAR(r.w->centreBox->value(), 780.0, 1e-9);
    EXPECT_NEAR(r.w->halfBox->value(), 0.1, 1e-9);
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

namespace {

TEST(TimeWindow, OpensWhollyOnTheMainWindowsScreen) {
    Rig r;
    QWidget mainwin;
    for (int width : {300, 700}) {
        mainwin.setGeometry(0, 0, width, 400);
        mainwin.show();
        WmTimeWindow win(r.wmv, &mainwin);
        const QRect avail = mainwin.screen()->availableGeometry();
        SCOPED_TRACE(width);
        EXPECT_TRUE(avail.contains(win.geometry()))
            << win.geometry().x() << "," << win.geometry().y() << " " << win.width() << "x"
            << win.height();
        EXPECT_GE(win.width(), win.minimumSizeHint().width());
        // Beside the main window when there is room for it.
        if (mainwin.frameGeometry().right() + 1 + win.width() <= avail.right() + 1) {
            EXPECT_GE(win.x(), mainwin.frameGeometry().right() + 1);
        }
        // The time series gets the larger share of the width.
        win.show();
        QApplication::processEvents();
        const QList<int> sizes = win.widget()->splitter->sizes();
        ASSERT_EQ(sizes.size(), 2);
        EXPECT_GT(sizes[0], sizes[1]);
    }
}

} // namespace
