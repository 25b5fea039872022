// The PID dialog against orvemu: row handlers and limits, Set, copy arrows,
// unit box, enable boxes, Exit, the live output fields, the loop across
// display unit changes and not-good readings, and fields that act only when
// edited.
#include "lock_rig.h"

#include "core/wmvair.h"
#include "lock/lockunits.h"
#include "lockui/lockloop.h"
#include "lockui/piddialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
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

    // Types text into a field and confirms it with Enter.
    static void type(QLineEdit* e, const QString& text) { typeInto(e, text); }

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
    r.rig.w.units = "nm vac"; // the program's setpoint and gain shown as held
    PidDialog d(r.rig.w, r.rig.wm, nullptr);
    r.pidorv.setpoint = 780.25;
    r.pidorv.output = 0.75;
    const PidRow rows[] = {PidRow::Output, PidRow::Setpoint, PidRow::Gain,  PidRow::Kp,  PidRow::Ki,
                           PidRow::Kd,     PidRow::Vmax,     PidRow::Vzero, PidRow::Vmin};
    for (PidRow row : rows) {
        for (Col c : {Col::Software, Col::Device}) {
            PID& rec = c == Col::Software ? r.pid : r.pidorv;
            const double present = rec.*(pidRow(row).field);
            const std::string shown =
                row == PidRow::Setpoint ? formatPidSetpoint(present) : formatPidField(present);
            const std::size_t before = r.link->sent.size();
            for (const char* bad : {"abc", "nan", "", "1.2.3"}) {
                type(d.field(row, c), bad);
                EXPECT_EQ(d.field(row, c)->text().toStdString(), shown)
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
    r.rig.w.reading_reason = ReadingReason::good;
    r.rig.w.last_good_time = r.rig.t;
    // Readings on both sides of the setpoint: the output stays at Vmax.
    for (double raw : {779.5, 780.5, 779.9, 780.1}) {
        r.rig.t += 0.1;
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
    ASSERT_TRUE(r.rig.w.peak_good);
    r.rig.w.reading_reason = ReadingReason::good; // the quiet scene's verdict
    r.rig.w.units = "THz";
    r.rig.w.dev_unitstr = "vac";
    PidDialog d(r.rig.w, r.rig.wm, nullptr);
    d.setButton()->click();
    const double raw = r.rig.w.wavelength;
    const AirState air{r.rig.w.nairmin1, r.rig.w.press, r.rig.w.t1longav};
    // The program's loop holds vacuum nm; its field shows THz, in full.
    EXPECT_DOUBLE_EQ(r.pid.setpoint, RawToVac(raw, air));
    EXPECT_DOUBLE_EQ(r.pidorv.setpoint, RawToVac(raw, air));
    const auto shown =
        parsePidField(d.field(PidRow::Setpoint, Col::Software)->text().toStdString());
    ASSERT_TRUE(shown);
    EXPECT_NEAR(*shown, RawToTHz(raw, air), 1e-12 * RawToTHz(raw, air));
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
    type(d.field(PidRow::Setpoint, Col::Software), "780.001");
    d.pidEnableBox()->setChecked(true);
    r.rig.w.wavelength = VacToRaw(780.0, airOf(r.rig.w));
    r.rig.w.reading_reason = ReadingReason::good;
    r.rig.w.last_good_time = r.rig.t;
    // One measurement interval later on the loop's own clock.
    r.rig.t += 0.1;
    PIDupdate(r.rig.w, r.rig.wm);
    EXPECT_EQ(d.field(PidRow::Output, Col::Software)->text(), "1.270");
    EXPECT_NEAR(r.dacVolts(), 1.27, 1.0 / 819.0);

    ASSERT_EQ(r.rig.emu.command("dac,3000"), "OK");
    devPIDdisplay(r.rig.w, r.rig.wm);
    EXPECT_EQ(r.link->sent.back(), "pid,out\n");
    // The instrument's answer as it came: 3000 / 819 - 2.5 with four decimals.
    EXPECT_EQ(d.field(PidRow::Output, Col::Device)->text(), "1.1630");
}

// Sets the program's loop up through its fields: setpoint (vacuum nm), gain
// 100 V/nm, kp 0.2, the given ki, no kd, Vzero 1.25; enabled.
void setUpLoop(PidDialog& d, const char* setpoint, const char* ki) {
    const std::pair<PidRow, const char*> rows[] = {{PidRow::Setpoint, setpoint},
                                                   {PidRow::Gain, "100"},
                                                   {PidRow::Kp, "0.2"},
                                                   {PidRow::Ki, ki},
                                                   {PidRow::Kd, "0"},
                                                   {PidRow::Vmin, "0"},
                                                   {PidRow::Vmax, "2.5"},
                                                   {PidRow::Vzero, "1.25"}};
    for (const auto& [row, text] : rows)
        typeInto(d.field(row, Col::Software), text);
    d.pidEnableBox()->setChecked(true);
}

// One loop step 0.1 s after the last on a good reading pm picometres (vacuum)
// from vacnm; the output it leaves.
double stepAt(LockRig& r, double vacnm, double pm) {
    Wmv& w = r.rig.w;
    r.rig.t += 0.1;
    w.wavelength = VacToRaw(vacnm + pm * 1e-3, airOf(w));
    w.reading_reason = ReadingReason::good;
    w.last_good_time = r.rig.t;
    PIDupdate(w, r.rig.wm);
    return r.pid.output;
}

// A change of the display unit leaves the loop as it was: with the fields
// shown in the new unit (and confirmed as shown), a laser 1 pm long or short
// moves the output by the same voltage in the same direction as before. A
// gain typed in V/THz then acts as V per THz.
TEST_F(PidDialogTest, DisplayUnitChangeLeavesTheLoopUnchanged) {
    LockRig r(46);
    ASSERT_TRUE(r.ready);
    Wmv& w = r.rig.w;
    w.units = "nm vac";
    const double sp = 780.2437;
    PidDialog d(w, r.rig.wm, nullptr);
    setUpLoop(d, "780.2437", "0");
    const double longer = stepAt(r, sp, +1.0), shorter = stepAt(r, sp, -1.0);
    EXPECT_NEAR(longer, 1.25 - 0.02, 1e-9);
    EXPECT_NEAR(shorter, 1.25 + 0.02, 1e-9);

    for (const char* unit : {"THz", "cm\u207B\u00B9", "nm air", "nm raw", "nm vac"}) {
        w.units = unit;
        d.followDisplayUnit();
        const AirState air = airOf(w);
        const auto shownSp =
            parsePidField(d.field(PidRow::Setpoint, Col::Software)->text().toStdString());
        const auto shownGain =
            parsePidField(d.field(PidRow::Gain, Col::Software)->text().toStdString());
        ASSERT_TRUE(shownSp && shownGain) << unit;
        EXPECT_NEAR(*shownSp, lockToUnits(sp, unit, air), 1e-13 * std::fabs(*shownSp)) << unit;
        EXPECT_NEAR(*shownGain, lockGainToUnits(100.0, sp, unit, air), 1e-5 * std::fabs(*shownGain))
            << unit;
        // Enter on the fields as they are shown changes nothing.
        const std::size_t before = r.link->sent.size();
        pressEnter(d.field(PidRow::Setpoint, Col::Software));
        pressEnter(d.field(PidRow::Gain, Col::Software));
        EXPECT_EQ(r.link->sent.size(), before) << unit;
        EXPECT_EQ(r.pid.setpoint, sp) << unit;
        EXPECT_EQ(r.pid.gain, 100.0) << unit;
        EXPECT_NEAR(stepAt(r, sp, +1.0), longer, 1e-9) << unit;
        EXPECT_NEAR(stepAt(r, sp, -1.0), shorter, 1e-9) << unit;
    }

    // In THz a longer wavelength is a lower frequency: a gain of -250 V/THz
    // lowers the output for a laser 1 pm long, as +100 V/nm did.
    w.units = "THz";
    d.followDisplayUnit();
    type(d.field(PidRow::Gain, Col::Software), "-250");
    EXPECT_EQ(d.field(PidRow::Gain, Col::Software)->text(), "-250");
    const AirState air = airOf(w);
    const double dnu = lockToUnits(sp, "THz", air) - lockToUnits(sp + 0.001, "THz", air);
    EXPECT_NEAR(stepAt(r, sp, +1.0), 1.25 + 0.2 * -250.0 * dnu, 1e-6);
    EXPECT_LT(stepAt(r, sp, +1.0), 1.25);
    // A setpoint typed in THz is held as that frequency.
    type(d.field(PidRow::Setpoint, Col::Software), "384.2304844681234");
    EXPECT_NEAR(lockToUnits(r.pid.setpoint, "THz", air), 384.2304844681234, 1e-12);
    EXPECT_EQ(d.field(PidRow::Setpoint, Col::Software)->text(), "384.2304844681234");
}

// While the reading is not good the program's loop holds: no output change,
// no voltage written, no integral; the dialog says so. The first step after
// integrates one interval (0.1 s), not the gap.
TEST_F(PidDialogTest, NotGoodReadingsHoldTheLoop) {
    LockRig r(47);
    ASSERT_TRUE(r.ready);
    Wmv& w = r.rig.w;
    w.units = "nm vac";
    PidDialog d(w, r.rig.wm, nullptr);
    setUpLoop(d, "780", "1");
    for (int k = 0; k < 5; ++k)
        stepAt(r, 780.0, -1.0); // error +0.1: the integral grows 0.01 V a step
    for (ReadingReason reason :
         {ReadingReason::no_signal, ReadingReason::reference_lost, ReadingReason::settling,
          ReadingReason::out_of_range, ReadingReason::sensor_fault}) {
        const double out = r.pid.output, iterm = r.pid.ITerm;
        const QString shown = d.field(PidRow::Output, Col::Software)->text();
        const std::size_t before = r.link->sent.size();
        w.reading_reason = reason;
        w.wavelength = VacToRaw(779.99, airOf(w)); // whatever the cycle left: not acted on
        for (int k = 0; k < 300; ++k) {            // 30 s
            r.rig.t += 0.1;
            PIDupdate(w, r.rig.wm);
        }
        EXPECT_EQ(r.pid.output, out) << reasonToken(reason);
        EXPECT_EQ(r.pid.ITerm, iterm) << reasonToken(reason);
        EXPECT_EQ(r.link->sent.size(), before) << reasonToken(reason);
        EXPECT_EQ(d.field(PidRow::Output, Col::Software)->text(), shown);
        EXPECT_TRUE(d.lockStatus().contains("Lock held")) << d.lockStatus().toStdString();
        EXPECT_TRUE(d.lockStatus().contains(reasonWords(reason))) << d.lockStatus().toStdString();

        const double after = stepAt(r, 780.0, -1.0);
        // (the virtual clock counts from 1.8e9 s: its steps carry 1e-7 s of rounding)
        EXPECT_NEAR(r.pid.ITerm, iterm + 0.01, 1e-6) << reasonToken(reason);
        EXPECT_NEAR(after, 1.25 + 0.02 + iterm + 0.01, 1e-6) << reasonToken(reason);
        EXPECT_EQ(r.link->sent.back().rfind("dac,", 0), 0u);
        EXPECT_TRUE(d.lockStatus().isEmpty()) << d.lockStatus().toStdString();
    }
}

// The instrument's own loop runs on whatever the program's reading: the
// dialog says plainly that the signal is lost, and clears it when it is back.
TEST_F(PidDialogTest, InstrumentLoopWithoutGoodReadingSaysSignalLost) {
    LockRig r(48);
    ASSERT_TRUE(r.ready);
    Wmv& w = r.rig.w;
    PidDialog d(w, r.rig.wm, nullptr);
    d.pidorvon()->setChecked(true);
    ASSERT_TRUE(r.pidorv.enabled);
    w.wavelength = 780.0;
    w.last_good_time = r.rig.t;
    w.reading_reason = ReadingReason::no_signal;
    devPIDdisplay(w, r.rig.wm);
    EXPECT_TRUE(d.lockStatus().contains("Signal lost")) << d.lockStatus().toStdString();
    EXPECT_TRUE(d.lockStatus().contains("no signal")) << d.lockStatus().toStdString();
    EXPECT_TRUE(d.statusLabel()->isVisibleTo(&d));
    EXPECT_TRUE(r.devicePid().running); // not ours to stop
    w.reading_reason = ReadingReason::good;
    devPIDdisplay(w, r.rig.wm);
    EXPECT_TRUE(d.lockStatus().isEmpty()) << d.lockStatus().toStdString();
}

// Focus passing through the fields, and Enter on a field as shown, change
// nothing and send nothing: no voltage from an Output field, no "pid,set"
// from the instrument's setpoint, no setpoint rounded to what a field shows.
TEST_F(PidDialogTest, FocusPassingThroughFieldsSendsNothing) {
    LockRig r(49);
    ASSERT_TRUE(r.ready);
    Wmv& w = r.rig.w;
    w.units = "THz";
    w.dev_unitstr = "thz";
    r.pid.setpoint = 780.2437891234; // vacuum nm: 384.23... THz, many digits
    r.pidorv.setpoint = 384.230484468123;
    r.pid.output = 1.6;
    r.pidorv.output = -0.4;
    const PID pid0 = r.pid, dev0 = r.pidorv;
    PidDialog d(w, r.rig.wm, nullptr);
    d.show();
    QApplication::setActiveWindow(&d);
    int finished = 0;
    for (QLineEdit* e : d.findChildren<QLineEdit*>())
        QObject::connect(e, &QLineEdit::editingFinished, [&finished] { ++finished; });
    const std::size_t before = r.link->sent.size();
    const std::string dac0 = r.rig.emu.command("emu,dac");
    int fields = 0;
    for (Col c : {Col::Software, Col::Device}) {
        for (const PidRowInfo& info : pidRows()) {
            QLineEdit* e = d.field(info.row, c);
            e->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            ASSERT_TRUE(e->hasFocus()) << info.label;
            pressEnter(e);
            ++fields;
        }
    }
    d.field(PidRow::Output, Col::Software)->setFocus(Qt::TabFocusReason);
    d.field(PidRow::Output, Col::Device)->setFocus(Qt::TabFocusReason);
    d.field(PidRow::Setpoint, Col::Device)->setFocus(Qt::TabFocusReason);
    d.field(PidRow::Setpoint, Col::Software)->setFocus(Qt::TabFocusReason);
    d.field(PidRow::Kp, Col::Software)->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    // Every field said it was finished (on Enter and on losing focus)...
    EXPECT_GE(finished, 2 * fields);
    // ... and nothing happened.
    EXPECT_EQ(r.link->sent.size(), before);
    EXPECT_EQ(r.rig.emu.command("emu,dac"), dac0);
    for (const PidRowInfo& info : pidRows()) {
        EXPECT_EQ(r.pid.*(info.field), pid0.*(info.field)) << info.label;
        EXPECT_EQ(r.pidorv.*(info.field), dev0.*(info.field)) << info.label;
    }
    // The setpoints are shown in full.
    EXPECT_EQ(parsePidField(d.field(PidRow::Setpoint, Col::Device)->text().toStdString()),
              384.230484468123);
    const auto shown =
        parsePidField(d.field(PidRow::Setpoint, Col::Software)->text().toStdString());
    ASSERT_TRUE(shown);
    EXPECT_NEAR(lockFromUnits(*shown, "THz", airOf(w)), r.pid.setpoint, 1e-12 * r.pid.setpoint);
    d.hide();
}

TEST_F(PidDialogTest, UnknownDisplayUnitSkipsTheStep) {
    LockRig r(44);
    ASSERT_TRUE(r.ready);
    r.pid.enabled = true;
    r.rig.w.units = "furlongs";
    r.rig.w.wavelength = 780.0;
    r.rig.w.reading_reason = ReadingReason::good;
    r.rig.w.last_good_time = r.rig.t;
    r.rig.t += 0.1;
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
