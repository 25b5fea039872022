// Measurement panel: controls, initial values and handlers.
#include "analysis/sensor_timing.h"
#include "core/wmv.h"
#include "measure/readout.h"
#include "measureui/stretchedlabel.h"
#include "panel_fixture.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Checks the panel as its constructor leaves it. Setting a box or field from code can fire its
// change signal, so the empty command list shows that filling in the initial values did not reach
// the instrument.
TEST(PanelBuild, InitialContentAndNoHandlersRun) {
    WidgetRig rig(false);
    WmWidget& w = *rig.w;
    EXPECT_EQ(rig.wmv.w, &w);
    EXPECT_TRUE(rig.sent.empty()); // building the panel talks to nobody
    EXPECT_EQ(w.readoutGroup->title(), "Wavelength (nm vac)");
    EXPECT_EQ(w.readoutLabel->text(), "<center>");
    EXPECT_EQ(w.widthGroup->title(), "Width");
    EXPECT_EQ(w.widthLabel->text(), "0.00");
    EXPECT_EQ(w.exposureEdit->text(), "1.00");
    EXPECT_EQ(w.intervalEdit->text(), "0.0");
    EXPECT_EQ(w.averageEdit->text(), "1");
    EXPECT_TRUE(w.autoBox->isChecked());
    EXPECT_TRUE(w.twodBox->isChecked());
    EXPECT_FALSE(w.recordBox->isChecked());
    EXPECT_FALSE(rig.wmv.record);
    EXPECT_EQ(w.driftBox, nullptr); // revision 1: no reference laser
    // In Qt text() returns a button's label with its ampersand, which marks the shortcut key, so
    // the expected strings carry it too.
    EXPECT_EQ(w.startButton->text(), "&Start/stop");
    EXPECT_TRUE(w.startButton->isCheckable());
    EXPECT_EQ(w.exitButton->text(), "E&xit");
    EXPECT_EQ(w.timeSeriesButton->text(), QString::fromUtf8("\u03BB(&t)"));
    EXPECT_EQ(w.exposureGroup->width(), w.rhsw);
    EXPECT_EQ(w.exposureEdit->width(), 4 * rig.wmv.fontsize);
    EXPECT_EQ(rig.wmv.timelastint, -1.0);
    EXPECT_EQ(rig.wmv.ratecount, 10);
    EXPECT_DOUBLE_EQ(rig.wmv.timecount, rig.wmv.gotime);
}

// Builds the model by hand instead of using the rig, because the panel decides on the drift box
// while it is constructed: the revision and FitRef must be set before WmWidget exists.
TEST(PanelBuild, DriftBoxOnlyWithAReferenceLaser) {
    testApp();
    Wmv wmv;
    wmv.wmrev = 2;
    wmv.FitRef = true;
    wmv.dcol_dT_withdrift = 0.5;
    wmv.dcol_dT_nodrift = 0.25;
    Wavemeter wm(wmv);
    WmWidget w(wmv, wm);
    ASSERT_NE(w.driftBox, nullptr);
    EXPECT_TRUE(w.driftBox->isChecked());
    // Construction already picks the coefficient that matches the mode; switching drift off below
    // must swap it from 0.5 to 0.25.
    EXPECT_DOUBLE_EQ(wmv.dcol_dT, 0.5);
    w.deDriftModeChanged(0);
    EXPECT_FALSE(wmv.FitRef);
    EXPECT_FALSE(w.driftBox->isChecked());
    EXPECT_DOUBLE_EQ(wmv.dcol_dT, 0.25);
}

// The rig's panel has a null driftBox, so the handler must work without touching the box and still
// update the flag and the coefficient.
TEST(PanelHandlers, DriftCanBeSwitchedWithoutTheBox) {
    WidgetRig rig(false);
    rig.wmv.dcol_dT_withdrift = 0.5;
    rig.wmv.FitRef = false;
    rig.w->deDriftModeChanged(2);
    EXPECT_TRUE(rig.wmv.FitRef);
    EXPECT_DOUBLE_EQ(rig.wmv.dcol_dT, 0.5);
}

TEST(PanelHandlers, ExposureIsQuantisedAndLimited) {
    WidgetRig rig(false);
    const int w = rig.wmv.ncols;
    rig.wmv.sw = 13;
    rig.wmv.shutter = sw_to_tms(13, w);

    // 1000 is cut to the upper limit of 5499 row times. The field then shows the exposure in
    // force, 399.929 rounded to 400, not the text typed.
    rig.w->exposureChanged("1000");
    EXPECT_EQ(rig.wmv.sw, 5499);
    EXPECT_NEAR(rig.wmv.shutter, 399.929, 1e-3);
    EXPECT_EQ(rig.w->exposureEdit->text(), "400");
    EXPECT_EQ(rig.count("cam,time,5499"), 1);

    // An entry between two row times falls back to one that can be set: 0.123 becomes a single row
    // time, displayed as 0.06.
    rig.w->exposureChanged("0.123");
    EXPECT_EQ(rig.wmv.sw, 1);
    EXPECT_EQ(rig.w->exposureEdit->text(), "0.06");

    rig.w->exposureChanged("2.5");
    EXPECT_EQ(rig.wmv.sw, tms_to_sw(2.5, w));
    EXPECT_EQ(rig.w->exposureEdit->text(), "2.5");

    const double before = rig.wmv.shutter;
    // Emptied here so that the check after the loop sees only what the rejected entries sent.
    rig.sent.clear();
    // Simple parsing is not enough to refuse these: strtod accepts nan and inf, and reads 5 from
    // "5ms". A refused entry returns false, keeps the exposure and puts the old text back.
    for (const char* notANumber : {"fast", "nan", "inf", "-inf", "5ms", ""}) {
        EXPECT_FALSE(rig.w->exposureChanged(notANumber)) << notANumber;
        EXPECT_DOUBLE_EQ(rig.wmv.shutter, before) << notANumber;
        EXPECT_EQ(rig.w->exposureEdit->text(), "2.5") << notANumber;
    }
    EXPECT_TRUE(rig.sent.empty());
    EXPECT_TRUE(rig.wmv.autoshutter); // editing does not switch automatic exposure off
}

TEST(PanelHandlers, ExposureTheInstrumentDidNotTakeIsNotBelieved) {
    WidgetRig rig(false);
    const int w = rig.wmv.ncols;
    rig.wmv.sw = 13;
    rig.wmv.shutter = sw_to_tms(13, w);
    // With no answer from the instrument, the model must keep the 13 row times it had, and the
    // field must return to them.
    rig.silent = true;
    EXPECT_FALSE(rig.w->exposureChanged("5"));
    EXPECT_EQ(rig.wmv.sw, 13);
    EXPECT_DOUBLE_EQ(rig.wmv.shutter, sw_to_tms(13, w));
    EXPECT_EQ(rig.w->exposureEdit->text(), QString::fromStdString(exposureText(sw_to_tms(13, w))));
    // The same entry once the instrument answers again is sent, not skipped
    // (after the link is brought back in step, which sends the exposure in
    // force, 13 row times, again).
    rig.silent = false;
    rig.sent.clear();
    EXPECT_TRUE(rig.w->exposureChanged("5"));
    EXPECT_EQ(rig.wmv.sw, tms_to_sw(5.0, w));
    std::vector<std::string> times;
    for (const auto& s : rig.sent)
        if (s.rfind("cam,time,", 0) == 0) times.push_back(s);
    // Guards back() against an empty list. Only the last exposure command is compared, since the
    // resend of 13 may come before the new value.
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.back(), "cam,time," + std::to_string(tms_to_sw(5.0, w)) + "\n");
}

TEST(PanelHandlers, IntervalIsLimited) {
    WidgetRig rig(false);
    // The cases share one rig and depend on their order: the last three are refused and expect the
    // 2.5 left by the third.
    struct Case {
        const char* typed;
        double interval;
        const char* shown;
    } cases[] = {{"-3", 0.0, "0.0"},    {"1000", 400.0, "400.0"}, {"2.5", 2.5, "2.5"},
                 {"often", 2.5, "2.5"}, {"nan", 2.5, "2.5"},      {"inf", 2.5, "2.5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The handler gets the text as an argument, so the field is filled separately; otherwise
        // the check below could not show that the handler rewrote it.
        rig.w->intervalEdit->setText(c.typed);
        rig.w->intervalChanged(c.typed);
        EXPECT_DOUBLE_EQ(rig.wmv.interval, c.interval);
        EXPECT_EQ(rig.w->intervalEdit->text(), c.shown);
    }
}

// The arguments are Qt check states, 0 for unchecked and 2 for checked. The handlers are called
// directly, so each box must be brought into line by its handler, not by a click.
TEST(PanelHandlers, CheckBoxHandlersFollowTheCheckState) {
    WidgetRig rig(false);
    QCheckBox rowAuto;
    rig.w->rowAuto = &rowAuto;
    rig.w->autoExposeChanged(0);
    EXPECT_FALSE(rig.wmv.autoshutter);
    EXPECT_FALSE(rig.w->autoBox->isChecked());
    rig.w->TwodModeChanged(0);
    EXPECT_FALSE(rig.wmv.Fit2d);
    EXPECT_FALSE(rig.wmv.show2d);
    EXPECT_FALSE(rig.w->twodBox->isChecked());
    rig.w->TwodModeChanged(2);
    EXPECT_TRUE(rig.wmv.show2d);
    EXPECT_TRUE(rig.w->twodBox->isChecked());
    rig.w->rowAutoChanged(0);
    EXPECT_FALSE(rig.wmv.autorow);
    EXPECT_FALSE(rowAuto.isChecked());
    rig.w->avgSpecChanged(2);
    EXPECT_TRUE(rig.wmv.avgspectrum);
    EXPECT_TRUE(rig.w->specBox->isChecked());
}

TEST(PanelHandlers, RelativeModeFreezesTheZero) {
    WidgetRig rig(false);
    // The readout converts the raw wavelength with these air values: at the end 780.002 is
    // multiplied by about 1.000267 and reads 780.210.
    rig.wmv.nairmin1 = 0.000275158;
    rig.wmv.t1longav = 20.0;
    rig.wmv.press = 1000.0;
    rig.wmv.wavelength = 780.0;
    // Switching on stores the current wavelength as the zero, so 780.002 later reads 0.002.
    // Switching off resets the stored value to 0, which brings back the absolute reading.
    rig.w->RelModeChanged(2);
    EXPECT_TRUE(rig.w->relBox->isChecked());
    EXPECT_DOUBLE_EQ(rig.wmv.relwavelength, 780.0);
    rig.w->WmProfile_DisplayWave();
    EXPECT_TRUE(rig.w->readoutLabel->text().endsWith("<center>0.000"));
    rig.wmv.wavelength = 780.002;
    rig.w->WmProfile_DisplayWave();
    EXPECT_TRUE(rig.w->readoutLabel->text().endsWith("<center>0.002"));
    rig.w->RelModeChanged(0);
    EXPECT_DOUBLE_EQ(rig.wmv.relwavelength, 0.0);
    rig.w->WmProfile_DisplayWave();
    EXPECT_TRUE(rig.w->readoutLabel->text().endsWith("<center>780.210"));
}

TEST(PanelHandlers, DeviceModeColoursTheStatusField) {
    WidgetRig rig(false);
    QLabel good;
    rig.w->statgood = &good;
    rig.w->UseDevChanged(2);
    EXPECT_TRUE(rig.wmv.usedev);
    EXPECT_TRUE(rig.wmv.ultrafast);
    EXPECT_TRUE(rig.w->onDeviceBox->isChecked());
    EXPECT_EQ(good.styleSheet(), "background-color: #b0e0e6; color: #000000");
    rig.w->UseDevChanged(0);
    EXPECT_FALSE(rig.wmv.ultrafast);
}

TEST(PanelHandlers, StartStopFollowsTheButton) {
    WidgetRig rig(false);
    // A direct call does not toggle a checkable button as a click would, so StartStop itself must
    // set the checked state to match acquire.
    rig.w->StartStop();
    EXPECT_TRUE(rig.wmv.acquire);
    EXPECT_TRUE(rig.w->startButton->isChecked());
    rig.w->StartStop();
    EXPECT_FALSE(rig.wmv.acquire);
    EXPECT_FALSE(rig.w->startButton->isChecked());
}

TEST(PanelHandlers, CalibrationNeedsRecentFirmwareAndItsWindow) {
    WidgetRig rig(false);
    rig.wmv.wmversion = 0x55; // 0.5.5
    testing::internal::CaptureStdout();
    rig.w->Calibrate();
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find(
            "Device firmware version 0.5.5; must be updated.  Should be version 0.5.6 or later."),
        std::string::npos);
    EXPECT_FALSE(rig.wmv.calibrating);

    // The version holds one digit per hex nibble, and 0x56 is the first one accepted, so here only
    // the absent window stops calibration.
    rig.wmv.wmversion = 0x56;
    rig.w->Calibrate(); // no window yet
    EXPECT_FALSE(rig.wmv.calibrating);

    QWidget window;
    rig.w->openCalWindow = [&] { return &window; };
    // Starting saves autorow in calibautorow and stopping restores it. The flag is cleared in
    // between so that the restore can be seen.
    rig.wmv.autorow = true;
    rig.w->Calibrate();
    EXPECT_TRUE(rig.wmv.calibrating);
    EXPECT_TRUE(rig.wmv.calibautorow);
    EXPECT_TRUE(window.isVisible());
    rig.wmv.autorow = false; // calibration switches row tracking as it likes
    rig.w->Calibrate();
    EXPECT_FALSE(rig.wmv.calibrating);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(rig.wmv.autorow);
}

TEST(PanelHandlers, TimeSeriesTogglesItsWindow) {
    WidgetRig rig(false);
    // The flag must stay off when no window opens, or the next call would count as a stop instead
    // of a start.
    rig.w->TimeSeries();
    EXPECT_FALSE(rig.wmv.timeseries); // not available: stays off
    QWidget window;
    rig.w->openTimeWindow = [&] { return &window; };
    rig.w->TimeSeries();
    EXPECT_TRUE(rig.wmv.timeseries);
    EXPECT_TRUE(window.isVisible());
    rig.w->TimeSeries();
    EXPECT_FALSE(rig.wmv.timeseries);
    EXPECT_FALSE(window.isVisible());
}

TEST(PanelHandlers, ExitClosesTheMainWindow) {
    testApp();
    Wmv wmv;
    Wavemeter wm(wmv);
    QWidget top;
    // The parent deletes the panel, so there is no delete here. The model and Wavemeter are
    // declared before the parent and therefore outlive the panel.
    auto* w = new WmWidget(wmv, wm, &top);
    top.show();
    w->Exit();
    EXPECT_FALSE(top.isVisible());
}

TEST(PanelStretchedLabel, FontFitsHeightThenWidth) {
    // 0.8 x height when the sample text fits.
    EXPECT_EQ(stretchedPixelSize(1000, 100, [](int px) { return px * 5; }), 80);
    // Scaled down by width / text width otherwise: 80 * 200 / 400.
    EXPECT_EQ(stretchedPixelSize(200, 100, [](int px) { return px * 5; }), 40);

    testApp();
    StretchedLabel label;
    label.setText("780.241");
    label.resize(800, 60);
    // Qt holds back the resize event of a hidden widget until it is shown, so the font is checked
    // after show(). The width is ample, so height decides: 0.8 * 60 = 48.
    label.show();
    EXPECT_EQ(label.font().pixelSize(), 48);
}

} // namespace
