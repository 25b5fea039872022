// Calibration end to end through the main window against orvemu --miscal 3:
// the instrument's stored scale is bent by about 3 pm at the ends of its range.
// The measurement cycle runs; the "&Calibrate" entry opens the calibration
// window; known wavelengths are typed for the emulated laser at six places
// over the range, the verification's recommended order is adopted, and the
// reading of a further wavelength near the end of the range comes within
// 0.3 pm of the truth. The stored scale read back from the instrument is the
// adopted one.
#include "tools_rig.h"

#include "qtapp.h"

#include "calibration/calverify.h"
#include "calibration/calwidget.h"
#include "core/wmv.h"
#include "device/protocol.h"
#include "device/wavemeter.h"
#include "mainwindow/wmwindow.h"
#include "measureui/wmwidget.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

void runFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

QAction* menuEntry(WmWindow& win, const QString& text) {
    for (QAction* menu : win.menuBar()->actions())
        if (menu->menu())
            for (QAction* a : menu->menu()->actions())
                if (a->text() == text) return a;
    return nullptr;
}

WmCalWidget* calibrationWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* c = qobject_cast<WmCalWidget*>(w); c && c->isVisible()) return c;
    return nullptr;
}

class CalibrationE2E : public ::testing::Test {
protected:
    void SetUp() override {
        rig = std::make_unique<ToolsRig>(false, 1, QStringList{"--miscal", "3"});
    }
    void TearDown() override { rig.reset(); }

    // Moves the laser to vac (nm) and waits until the cycle has followed it;
    // then the mean vacuum reading (nm) over a second of measurements.
    double readingAt(double vac) {
        Wmv& w = rig->wmv;
        rig->emu->command("emu,wavelength," + std::to_string(vac));
        const auto vacReading = [&] { return rig->wm->RawToUnits(w.wavelength, "nm vac"); };
        EXPECT_TRUE(waitFor([&] { return std::fabs(vacReading() - vac) < 0.05; }, 20000))
            << "reading " << vacReading() << " for " << vac;
        runFor(1500); // reference and averaging settle
        double sum = 0;
        int n = 0;
        double last = -1;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (w.wavelength != last) {
                last = w.wavelength;
                sum += vacReading();
                ++n;
            }
        }
        EXPECT_GT(n, 5);
        return n ? sum / n : 0.0;
    }

    std::unique_ptr<ToolsRig> rig;
    QTemporaryDir dir;
};

TEST_F(CalibrationE2E, SixKnownWavelengthsBringTheReadingWithinAFractionOfAPicometre) {
    ASSERT_TRUE(rig->ok());
    Wmv& w = rig->wmv;
    WmWindow& win = *rig->win;
    win.show();
    win.w->StartStop();
    ASSERT_TRUE(w.acquire);

    const double check = 791.6; // near the long end, where the stored scale is bent most
    const double before = readingAt(check) - check;
    std::cout << "before calibration: " << before * 1e3 << " pm at " << check << " nm\n";
    EXPECT_GT(std::fabs(before), 1.5e-3);

    QAction* calibrate = menuEntry(win, QStringLiteral("&Calibrate"));
    ASSERT_NE(calibrate, nullptr);
    calibrate->trigger();
    WmCalWidget* cal = calibrationWindow();
    ASSERT_NE(cal, nullptr) << "the Calibrate entry opened no calibration window";
    EXPECT_TRUE(w.calibrating);
    const QString reportDir = dir.filePath("reports");
    QDir().mkpath(reportDir);
    cal->reportDir = reportDir.toStdString();

    for (double vac : {770.2, 774.5, 779.0, 783.5, 788.0, 792.0}) {
        readingAt(vac);
        cal->calWaveLine->setText(QString::number(vac, 'f', 4));
        emit cal->calWaveLine->returnPressed();
    }
    ASSERT_EQ(w.calibc.size(), 6u);
    cal->okButton->click();
    ASSERT_TRUE(cal->verifying());
    EXPECT_EQ(cal->order, 3); // the points cover the range: cubic
    // While verifying, the reading is what the adopted scale will give.
    const double during = readingAt(check) - check;
    std::cout << "while verifying: " << during * 1e3 << " pm at " << check << " nm\n";
    EXPECT_LT(std::fabs(during), 0.3e-3);
    const Coeffs adopted = cal->candidate.newcalib;
    const Coeffs adoptedS = cal->candidate.newcalibs;
    cal->verify->okbutton->click();
    EXPECT_FALSE(w.calibrating);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(w.qcal[i], adopted[i]);
        EXPECT_EQ(w.scal[i], adoptedS[i]);
    }
    ASSERT_TRUE(waitFor([] { return calibrationWindow() == nullptr; }, 2000));

    const double after = readingAt(check) - check;
    std::cout << "after calibration: " << after * 1e3 << " pm at " << check << " nm\n";
    EXPECT_LT(std::fabs(after), 0.3e-3);
    EXPECT_LT(std::fabs(after - during), 0.15e-3);
    // Another wavelength inside the calibrated range.
    const double mid = 776.3;
    const double afterMid = readingAt(mid) - mid;
    std::cout << "after calibration: " << afterMid * 1e3 << " pm at " << mid << " nm\n";
    EXPECT_LT(std::fabs(afterMid), 0.3e-3);

    // The instrument holds the adopted scale.
    win.w->StartStop();
    for (const char* key : {"qcal", "scal"}) {
        const auto back = wmproto::parseRealList(rig->emu->command(std::string("get,") + key));
        ASSERT_TRUE(back && back->size() == 4) << key;
        const Coeffs& want = std::string(key) == "qcal" ? adopted : adoptedS;
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR((*back)[i], want[i], std::fabs(want[i]) * 1e-9) << key << i;
    }
    EXPECT_EQ(QDir(reportDir).entryList({"wmcal_*.csv"}, QDir::Files).size(), 1);
}

// "1-point" after three points: the instrument's scale is shifted by the mean
// residual, so the readings at those points come no further from the truth.
TEST_F(CalibrationE2E, ThreePointsThenOnePointDoNotGrowTheErrorAtThosePoints) {
    ASSERT_TRUE(rig->ok());
    Wmv& w = rig->wmv;
    WmWindow& win = *rig->win;
    win.show();
    win.w->StartStop();
    ASSERT_TRUE(w.acquire);
    QAction* calibrate = menuEntry(win, QStringLiteral("&Calibrate"));
    ASSERT_NE(calibrate, nullptr);
    calibrate->trigger();
    WmCalWidget* cal = calibrationWindow();
    ASSERT_NE(cal, nullptr);
    const QString reportDir = dir.filePath("reports");
    QDir().mkpath(reportDir);
    cal->reportDir = reportDir.toStdString();

    const std::vector<double> known = {771.0, 781.0, 791.0};
    // The reference reads 2 pm above the instrument's truth.
    const double offset = 0.002;
    const auto rms = [](const std::vector<double>& e) {
        double sum = 0;
        for (double x : e)
            sum += x * x;
        return std::sqrt(sum / static_cast<double>(e.size()));
    };
    std::vector<double> before;
    for (double vac : known) {
        before.push_back(readingAt(vac) - (vac + offset));
        cal->calWaveLine->setText(QString::number(vac + offset, 'f', 4));
        emit cal->calWaveLine->returnPressed();
    }
    ASSERT_EQ(w.calibc.size(), 3u);
    cal->shiftButton->click();
    EXPECT_FALSE(w.calibrating);
    std::vector<double> after;
    for (double vac : known)
        after.push_back(readingAt(vac) - (vac + offset));
    for (std::size_t i = 0; i < known.size(); ++i)
        std::cout << known[i] << " nm: error before " << before[i] * 1e3 << " pm, after "
                  << after[i] * 1e3 << " pm\n";
    // Noise of the means: a few hundredths of a pm.
    EXPECT_LT(rms(after), rms(before) + 0.05e-3);
    double mean = 0;
    for (double e : after)
        mean += e / static_cast<double>(after.size());
    EXPECT_LT(std::fabs(mean), 0.1e-3);
    win.w->StartStop();
}

} // namespace
