// The PID dialog against orvemu: row handlers and limits, Set, copy arrows,
// unit box, enable boxes, Exit, and the live output fields.
#include "lock_rig.h"

#include "lock/lockunits.h"
#include "lockui/lockloop.h"
#include "lockui/piddialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

namespace {

int argc0 = 1;
char arg0[] = "lockui_dialog_test";
char* argv0[] = {arg0, nullptr};

using Col = PidDialog::Column;

class PidDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QApplication::instance()) new QApplication(argc0, argv0);
    }

    // Types text into a field and confirms it, as Enter does.
    static void type(QLineEdit* e, const QString& text) {
        e->setText(text);
        emit e->editingFinished();
    }

    static bool sentAny(const LockRig& r, std::size_t from, const std::string& prefix) {
        return std::any_of(r.link->sent.begin() + static_cast<long>(from), r.link->sent.end(),
                           [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    }
};

// Captures standard output for the lifetime of the object.
class CoutCapture {
public:
    CoutCapture() : old_(std::cout.rdbuf(buf_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old_); }
    std::string text() const { return buf_.str(); }

private:
    std::ostringstream buf_;
    std::streambuf* old_;
};

TEST_F(PidDialogTest, BuiltWithBothColumnsFromTheControllers) {
    LockRig r(31);
    ASSERT_TRUE(r.ready);
    r.pidorv.kp = 0.35;
    QPointer<PidDialog> d = new PidDialog(r.rig.w, r.rig.wm, nullptr);
    EXPECT_EQ(r.rig.w.pidui.data(), d.data());
    EXPECT_EQ(d->windowTitle(), "PID configuration");
    // Stored defaults of the emulator: kp 0.2, gain 100, Vzero 1.25.
    EXPECT_EQ(d->field(PidRow::Kp, Col::Software)->text(), "0.2");
    EXPECT_EQ(d->field(PidRow::Kp, Col::Device)->text(), "0.35");
    EXPECT_EQ(d->field(PidRow::Gain, Col::Software)->text(), "100");
    EXPECT_EQ(d->field(PidRow::Vzero, Col::Device)->text(), "1.25");
    ASSERT_NE(d->pidorvon(), nullptr); // firmware 0.5.6
    EXPECT_FALSE(d->pidorvon()->isChecked());
    EXPECT_FALSE(d->pidEnableBox()->isChecked());
    EXPECT_EQ(d->unitBox()->currentText(), "nm vac");
    EXPECT_EQ(d->setButton()->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(d->exitButton()->focusPolicy(), Qt::NoFocus);
    delete d;
    EXPECT_TRUE(r.rig.w.pidui.isNull());
}

TEST_F(PidDialogTest, OutputIsLimitedAndWrittenAtOnceFromEitherColumn) {
    LockRig r(32);
    ASSERT_TRUE(r.ready);
    PidDialog d(r.rig.w, r.rig.wm, nullptr);
    for (Col c : {Col::Software, Col::Device}) {
        ASSERT_EQ(r.rig.emu.command("dac,2047"), "OK");
        const std::size_t before = r.link->sent.size();
        type(d.field(PidRow::Output, c), "3");
        EXPECT_EQ(d.field(PidRow::Output, c)->text(), "2.5");
        EXPECT_EQ((c == Col::Software ? r.pid : r.pidorv).output, 2.5);
        // Full scale is code 4095: (4095 / 819) - 2.5 = 2.5 V.
        EXPECT_EQ(r.link->sent.back(), "dac,4095");
        EXPECT_NEAR(r.dacVolts(), 2.5, 1e-9);
        EXPECT_FALSE(sentAny(r, before, "pid,"));
    }
    type(d.field(PidRow::Output, Col::Software), "-7");
    EXPECT_EQ(d.field(PidRow::Output, Col::Software)->text(), "-2.5");
    EXPECT_EQ(r.link->sent.back(), "dac,0");
}

TEST_F(PidDialogTest, ParametersAreLimitedStoredAndSentFromTheDeviceColumn) {
    LockRig r(33);
    ASSERT_TRUE(r.ready);
    PidDialog d(r.rig.w, r.rig.wm, nullptr);
    type(d.field(PidRow::Kp, Col::Software), "1.7");
    EXPECT_EQ(d.field(PidRow::Kp, Col::Software)->text(), "1");
    EXPECT_EQ(r.pid.kp, 1.0);
    type(d.field(PidRow::Vmax, Col::Software), "0");
    EXPECT_EQ(d.field(PidRow::Vmax, Col::Software)->text(), "0.1");
    EXPECT_EQ(r.pid.vmax, 0.1);

    const std::size_t before = r.link->sent.size();
    type(d.field(PidRow::Kp, Col::Device), "1.7");
    type(d.field(PidRow::Vmax, Col::Device), "0");
    type(d.field(PidRow::Gain, Col::Device), "-2500");
    type(d.field(PidRow::Vzero, Col::Device), "0.8");
    EXPECT_EQ(r.pidorv.kp, 1.0);
    EXPECT_EQ(r.pidorv.vmax, 0.1);
    const std::vector<std::string> expected = {"pid,kp,1.000000\n", "pid,max,0.100000\n",
                                               "pid,gain,-2500.000000\n", "pid,offset,0.800000\n"};
    const std::vector<std::string> sent(r.link->sent.begin() + static_cast<long>(before),
                                        r.link->sent.end());
    EXPECT_EQ(sent, expected);
    const auto dev = r.devicePid();
    EXPECT_EQ(dev.kp, 1.0);
    EXPECT_EQ(dev.vmax, 0.1);
    EXPECT_EQ(dev.gain, -2500.0);
    EXPECT_EQ(dev.vzero, 0.8);
    // The software column sent nothing: the program's controller kept its own.
    EXPECT_EQ(r.pid.gain, 100.0);
}

TEST_F(PidDialogTest, TextThatIsNoNumberRestoresTheFieldAndSendsNothing) {
    LockRig r(34);
    ASSERT_TRUE(r.ready);
    PidDialog d(r.rig.w, r.rig.wm, nullptr);
    r.pidorv.setpoint = 780.25;
    r.pidorv.output = 0.75;
    const PidRow rows[] = {PidRow::Output, PidRow::Setpoint, PidRow::Gain,  PidRow::Kp,  PidRow::Ki,
                           PidRow::Kd,     PidRow::Vmax,     PidRow::Vzero, PidRow::Vmin};
    for (PidRow row : rows) {
        for (Col c : {Col::Software, Col::Device}) {
            PID& rec = c == Col::Software ? r.pid : r.pidorv;
            const double present = rec.*(pidRow(row).field);
            const std::size_t before = r.link->sent.size();
            for (const char* bad : {"abc", "nan", "", "1.2.3"}) {
                type(d.field(row, c), bad);
                EXPECT_EQ(d.field(row, c)->text().toStdString(), formatPidField(present))
                    << pidRow(row).label << " column " << c << " text " << bad;
                EXPECT_EQ(rec.*(pidRow(row).field), present);
            }
            EXPECT_EQ(r.link->sent.size(), before) << pidRow(row).label;
        }
    }
}

TEST_F(PidDialogTest, VminAboveVmaxIsAcceptedAndTheLoopSitsAtVmax) {
    LockRig r(35);
    ASSERT_TRUE(r.ready);
    PidDialog d(r.rig.w, r.rig.wm, nullptr);
    type(d.field(PidRow::Vmax, Col::Software), "1.0");
    type(d.field(PidRow::Vmin, Col::Software), "2.0");
    EXPECT_EQ(r.pid.vmin, 2.0);
    EXPECT_EQ(d.field(PidRow::Vmin, Col::Software)->text(), "2");
    r.pid.setpoint = 780.0;
    d.pidEnableBox()->setChecked(true);
    ASSERT_TRUE(r.pid.enabled);
    // Readings on both sides of the setpoint: the output stays at Vmax.
    for (double raw : {779.5, 780.5, 779.9, 780.1}) {
        r.rig.w.wavelength = raw;
        PIDupdate(r.rig.w, r.rig.wm);
        EXPECT_EQ(r.pid.output, 1.0) << raw;
        EXPECT_EQ(d.field(PidRow::Output, Col::Software)->text(), "1.000");
    }
    // 1.0 V is code floor(819 * 3.5) = 2866.
    EXPECT_EQ(r.link->sent.back(), "dac,2866");
}

TEST_F(PidDialogTest, SoftwareLoopTakesOverFromTheInstrumentLoop) {
    LockRig r(36);
    ASSERT_TRUE(r.ready);
    PidDialog d(r.rig.w, r.rig.wm, nullptr);
    type(d.field(PidRow::Vzero, Col::Software), "0.5");
    d.pidorvon()->setChecked(true);
    EXPECT_TRUE(r.pidorv.enabled);
    EXPECT_EQ(r.link->sent.back(), "run,3\n");
    EXPECT_TRUE(r.devicePid().running);

    const std::size_t before = r.link->sent.size();
    d.pidEnableBox()->setChecked(true);
    EXPECT_TRUE(r.pid.enabled);
    EXPECT_FALSE(r.pidorv.enabled);
    EXPECT_FALSE(d.pidorvon()->isChecked());
    EXPECT_TRUE(sentAny(r, before, "run,0\n"));
    EXPECT_FALSE(r.devicePid().running);
    // The output jumped to Vzero: code floor(819 * 3.0) = 2457.
    EXPECT_TRUE(sentAny(r, before, "dac,2457"));
    EXPECT_NEAR(r.dacVolts(), 0.5, 1.0 / 819.0);
    EXPECT_EQ(r.pid.output, 0.5);

    // And back: the instrument's loop ends the program's.
    d.pidorvon()->setChecked(true);
    EXPECT_FALSE(r.pid.enabled);
    EXPECT_FALSE(d.pidEnableBox()->isChecked());
    EXPECT_TRUE(r.devicePid().running);
    // Unchecking stops it with "run,0".
    d.pidorvon()->setChecked(false);
    EXPECT_EQ(r.link->sent.back(), "run,0\n");
    EXPECT_FALSE(r.devicePid().running);
}

TEST_F(PidDialogTest, SetBeforeAnyMeasurementSendsNothing) {
    LockRig r(37);
    ASSERT_TRUE(r.ready);
    PidDialog d(r.rig.w, r.rig.wm, nullptr);
    r.rig.w.wavelength = 0.0;
    const double sp = r.pid.setpoint, dsp = r.pidorv.setpoint;
    const std::size_t before = r.link->sent.size();
    d.setButton()->click();
    EXPECT_EQ(r.link->sent.size(), before);
    EXPECT_EQ(r.pid.setpoint, sp);
    EXPECT_EQ(r.pidorv.setpoint, dsp);
}

TEST_F(PidDialogTest, SetTakesThePresentWavelengthInEachColumnsUnit) {
    LockRig r(38);
    ASSERT_TRUE(r.ready);
    r.rig.run(15, 0.02);
    ASSERT_GT(r.rig.w.wavelength, 0.0);
    r.rig.w.units = "THz";
    r.rig.w.dev_unitstr = "vac";
    PidDialog d(r.rig.w, r.rig.wm, nullptr);
    d.setButton()->click();
    const double raw = r.rig.w.wavelength;
    const AirState air{r.rig.w.nairmin1, r.rig.w.press, r.rig.w.t1longav};
    EXPECT_DOUBLE_EQ(r.pid.setpoint, RawToTHz(raw, air));
    EXPECT_DOUBLE_EQ(r.pidorv.setpoint, RawToVac(raw, air));
    EXPECT_EQ(d.field(PidRow::Setpoint, Col::Software)->text().toStdString(),
              formatPidField(RawToTHz(raw, air)));
    EXPECT_EQ(r.link->sent.back(), pidParamCommand("set", RawToVac(raw, air)));
    // The instrument holds the vacuum wavelength, to the six decimals sent.
    EXPECT_NEAR(r.devicePid().setpoint, RawToVac(raw, air), 1e-6);
    // ... which is the laser's, within the reading's accuracy (0.1 pm).
    EXPECT_NEAR(r.devicePid().setpoint, r.rig.emu.truth().vacnm, 1e-4);
}

TEST_F(PidDialogTest, CopyArrowsCopyTheNineValuesWithoutSending) {
    LockRig r(39);
    ASSERT_TRUE(r.ready);
    PidDialog d(r.rig.w, r.rig.wm, nullptr);
    r.pid.kp = 0.45;
    r.pid.setpoint = 780.123;
    r.pid.output = 1.6;
    const std::size_t before = r.link->sent.size();
    d.copyRightButton()->click();
    EXPECT_EQ(r.pidorv.kp, 0.45);
    EXPECT_EQ(r.pidorv.setpoint, 780.123);
    EXPECT_EQ(r.pidorv.output, 1.6);
    EXPECT_EQ(d.field(PidRow::Kp, Col::Device)->text(), "0.45");
    EXPECT_EQ(d.field(PidRow::Setpoint, Col::Device)->text(), "780.123");
    r.pidorv.vmin = -1.5;
    d.copyLeftButton()->click();
    EXPECT_EQ(r.pid.vmin, -1.5);
    EXPECT_EQ(d.field(PidRow::Vmin, Col::Software)->text(), "-1.5");
    EXPECT_EQ(r.link->sent.size(), before);
    EXPECT_NE(r.devicePid().kp, 0.45);
}

TEST_F(PidDialogTest, UnitBoxSetsTheInstrumentsUnit) {
    LockRig r(40);
    ASSERT_TRUE(r.ready);
    PidDialog d(r.rig.w, r.rig.wm, nullptr);
    d.DoPidUnits("THz");
    EXPECT_EQ(r.link->sent.back(), "units,thz\n");
    EXPECT_EQ(r.rig.w.dev_unitstr, "thz");
    EXPECT_EQ(r.rig.emu.command("units"), "thz");
    EXPECT_EQ(d.unitBox()->currentText(), "THz");
    // An answer without "OK": the box shows what the instrument reports.
    ASSERT_EQ(r.rig.emu.command("emu,garble"), "OK");
    d.DoPidUnits("nm air");
    EXPECT_EQ(r.link->sent.back(), "units");
    const std::string actual = r.rig.emu.command("units");
    EXPECT_EQ(r.rig.w.dev_unitstr, actual);
    EXPECT_EQ(d.unitBox()->currentIndex(), *deviceUnitIndex(actual));
}

TEST_F(PidDialogTest, RefusedParameterIsReportedAndKept) {
    // Firmware 0.5.3 has no lock of its own: no instrument box, and the
    // instrument refuses its parameters.
    LockRig r(41, {"--firmware", "0.5.3"});
    ASSERT_TRUE(r.ready);
    ASSERT_EQ(r.rig.w.wmversion, 83);
    PidDialog d(r.rig.w, r.rig.wm, nullptr);
    EXPECT_EQ(d.pidorvon(), nullptr);
    CoutCapture out;
    type(d.field(PidRow::Ki, Col::Device), "0.25");
    EXPECT_NE(out.text().find("Error in setting PID parameter: ki 0.250000"), std::string::npos)
        << out.text();
    EXPECT_EQ(r.pidorv.ki, 0.25);
    EXPECT_EQ(d.field(PidRow::Ki, Col::Device)->text(), "0.25");
    // The software column works as ever.
    type(d.field(PidRow::Ki, Col::Software), "0.5");
    EXPECT_EQ(r.pid.ki, 0.5);
}

TEST_F(PidDialogTest, ExitEndsTheProgramsLoopOnly) {
    LockRig r(42);
    ASSERT_TRUE(r.ready);
    QPointer<PidDialog> d = new PidDialog(r.rig.w, r.rig.wm, nullptr);
    d->show();
    d->pidorvon()->setChecked(true);
    d->exitButton()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(d.isNull());
    EXPECT_TRUE(r.rig.w.pidui.isNull());
    EXPECT_TRUE(r.pidorv.enabled);
    EXPECT_TRUE(r.devicePid().running);

    d = new PidDialog(r.rig.w, r.rig.wm, nullptr);
    d->show();
    d->pidEnableBox()->setChecked(true);
    ASSERT_TRUE(r.pid.enabled);
    d->close(); // title-bar close: the loop keeps running
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(r.pid.enabled);
    // The cycle's step still works without a dialog.
    r.rig.w.wavelength = 780.0;
    r.pid.setpoint = 780.0;
    EXPECT_NO_THROW(PIDupdate(r.rig.w, r.rig.wm));
}

TEST_F(PidDialogTest, LiveOutputFields) {
    LockRig r(43);
    ASSERT_TRUE(r.ready);
    PidDialog d(r.rig.w, r.rig.wm, nullptr);
    // Defaults: gain 100 V/nm, kp 0.2: 1 pm below the setpoint gives
    // 1.25 + 0.2 * 100 * 0.001 = 1.27 V.
    r.rig.w.units = "nm raw";
    r.pid.setpoint = 780.001;
    r.rig.w.wavelength = 780.0;
    d.pidEnableBox()->setChecked(true);
    PIDupdate(r.rig.w, r.rig.wm);
    EXPECT_EQ(d.field(PidRow::Output, Col::Software)->text(), "1.270");
    EXPECT_NEAR(r.dacVolts(), 1.27, 1.0 / 819.0);

    ASSERT_EQ(r.rig.emu.command("dac,3000"), "OK");
    devPIDdisplay(r.rig.w, r.rig.wm);
    EXPECT_EQ(r.link->sent.back(), "pid,out\n");
    // The instrument's answer as it came: 3000 / 819 - 2.5 with four decimals.
    EXPECT_EQ(d.field(PidRow::Output, Col::Device)->text(), "1.1630");
}

TEST_F(PidDialogTest, UnknownDisplayUnitSkipsTheStep) {
    LockRig r(44);
    ASSERT_TRUE(r.ready);
    r.pid.enabled = true;
    r.rig.w.units = "furlongs";
    r.rig.w.wavelength = 780.0;
    const std::size_t before = r.link->sent.size();
    std::ostringstream err;
    auto* old = std::cerr.rdbuf(err.rdbuf());
    PIDupdate(r.rig.w, r.rig.wm);
    std::cerr.rdbuf(old);
    EXPECT_NE(err.str().find("Unknown units for PID output"), std::string::npos);
    EXPECT_EQ(r.link->sent.size(), before);
}

TEST_F(PidDialogTest, PlacedAboveTheMainWindow) {
    LockRig r(45);
    ASSERT_TRUE(r.ready);
    QWidget main;
    main.setGeometry(130, 600, 800, 500);
    main.show();
    QPointer<PidDialog> d = pidDialog(r.rig.w, r.rig.wm, &main);
    ASSERT_FALSE(d.isNull());
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->x(), main.x());
    EXPECT_EQ(d->y(), std::max(20, main.y() - d->height()));
    main.move(130, 100);
    QPointer<PidDialog> d2 = pidDialog(r.rig.w, r.rig.wm, &main);
    EXPECT_EQ(d2->y(), 20);
    EXPECT_EQ(r.rig.w.pidui.data(), d2.data());
}

} // namespace
