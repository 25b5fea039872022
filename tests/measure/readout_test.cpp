// Readout text, status colours and the unit/width click cycles.
#include "analysis/readingstate.h"
#include "analysis/units.h"
#include "core/wmv.h"
#include "measure/readout.h"
#include "measure/wavestr.h"
#include "measureui/plotcanvas.h"
#include "measureui/stretchedlabel.h"
#include "panel_fixture.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// These two colours are passed to makeWaveStr below. The first colours the main digits and the
// second the small extra digit. The expected strings spell both out, so a change here must be
// repeated there. The widget tests don't use these constants: their colours come from the widget
// itself.
const char* const C1 = "#001043";
const char* const C2 = "#c0d0f3";

// Gathers the three air values in the order AirState takes them. They are the same three fields
// that setVacuum writes.
AirState airOf(const Wmv& w) {
    return AirState{w.nairmin1, w.press, w.t1longav};
}

// A state record with a measurement at the given vacuum wavelength.
void setVacuum(Wmv& w, double vac) {
    // The air values must be in the record before the wavelength is set, because airOf reads them
    // back for the conversion. The record holds the raw wavelength, not the vacuum one the caller
    // gave.
    w.nairmin1 = 0.000275158;
    w.press = 1000.0;
    w.t1longav = 20.0;
    w.wavelength = VacToRaw(vac, airOf(w));
}

// Index and name change together so that the record never has one unit's index with another's
// name. The tests use 0 for nm vac, 3 for THz and 4 for the wavenumber. The index is not checked,
// so it must lie inside unitlist.
void setUnit(Wmv& w, int idx) {
    w.unitidx = idx;
    w.units = w.unitlist[static_cast<std::size_t>(idx)];
}

// One row of the table: the settings to put in the record, then the four texts expected back.
// peakwidth and orvwidth are in pm.
struct WaveCase {
    const char* name;
    int unit;
    double mult;
    bool extradig;
    const char* width;
    double peakwidth;
    double orvwidth;
    const char* readout;
    const char* title;
    const char* widthText;
    const char* widthTitle;
};

TEST(ReadoutWaveStr, TableOfFormats) {
    // The line's width is what remains after taking the instrument's own out in quadrature:
    // sqrt(1.0^2 - 0.6^2) = 0.80 pm, and 0.80 x 2.355 = 1.88 as FWHM. With 0.5 against 0.6 the
    // difference of squares is negative and the text is 0.00. The multiplier scales wavelength and
    // width alike (780.24127 x 2 = 1560.483, 0.80 to 1.60) but divides a frequency, hence the 0.50
    // in its title. With the extra digit the value is rounded one place further, 780.2413, and its
    // last digit is split off.
    const WaveCase cases[] = {
        {"vac with extra digit", 0, 1.0, true, "Width", 0.0, 0.0,
         "<font color=#001043><b><center>780.241<font color=#c0d0f3 size=2>3",
         "Wavelength (nm vac)", "0.00", "Width (pm)"},
        {"vac without extra digit", 0, 1.0, false, "Width", 0.0, 0.0,
         "<font color=#001043><b><center>780.241", "Wavelength (nm vac)", "0.00", "Width (pm)"},
        {"width in quadrature", 0, 1.0, false, "Width", 1.0, 0.6,
         "<font color=#001043><b><center>780.241", "Wavelength (nm vac)", "0.80", "Width (pm)"},
        {"fwhm", 0, 1.0, false, "FWHM", 1.0, 0.6, "<font color=#001043><b><center>780.241",
         "Wavelength (nm vac)", "1.88", "FWHM (pm)"},
        {"width below the instrument's own", 0, 1.0, false, "Width", 0.5, 0.6,
         "<font color=#001043><b><center>780.241", "Wavelength (nm vac)", "0.00", "Width (pm)"},
        {"multiplier 2 in nm vac", 0, 2.0, false, "Width", 1.0, 0.6,
         "<font color=#001043><b><center>1560.483", "Wavelength (nm vac) [ x  2.00]", "1.60",
         "Width (pm)"},
        {"frequency", 3, 1.0, false, "Width", 0.0, 0.0, "<font color=#001043><b><center>384.230",
         "Frequency (THz)", "0.00", "Width (GHz)"},
        {"multiplier 2 in THz", 3, 2.0, false, "Width", 0.0, 0.0,
         "<font color=#001043><b><center>192.115", "Frequency (THz) [ x  0.50]", "0.00",
         "Width (GHz)"},
        {"wavenumber", 4, 1.0, true, "Width", 0.0, 0.0,
         "<font color=#001043><b><center>12816.5<font color=#c0d0f3 size=2>5",
         "Wavenumber (cm\u207B\u00B9)", "0.000", "Width (cm\u207B\u00B9)"},
    };
    // Each row gets a fresh record, so no setting leaks from one case into the next.
    for (const WaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        Wmv w;
        setVacuum(w, 780.24127);
        setUnit(w, c.unit);
        w.wave_mult = c.mult;
        w.extradig = c.extradig;
        w.width_str = c.width;
        w.peakwidth = c.peakwidth;
        w.orvwidth = c.orvwidth;
        const WaveStr s = makeWaveStr(w, C1, C2);
        EXPECT_EQ(s.readout, c.readout);
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.width, c.widthText);
        EXPECT_EQ(s.widthTitle, c.widthTitle);
    }
}

// The front panel text has four decimals and no markup, whatever the readout looks like, while
// value keeps the unrounded number.
TEST(ReadoutWaveStr, ValueAndFrontPanelText) {
    Wmv w;
    setVacuum(w, 780.24127);
    WaveStr s = makeWaveStr(w, C1, C2);
    EXPECT_EQ(s.lcd, "780.2413");
    EXPECT_NEAR(s.value, 780.24127, 1e-9);
    setUnit(w, 3);
    // A multiplier of 2 on the wavelength halves the frequency: 384.230 THz becomes 192.115 THz.
    w.wave_mult = 2.0;
    s = makeWaveStr(w, C1, C2);
    EXPECT_NEAR(s.value, 0.5 * kSpeedOfLightNmTHz / 780.24127, 1e-9);
}

// With no wavelength in the record, the texts are placeholders and the value is zero. The title is
// still complete, so the field shows its unit before any measurement.
TEST(ReadoutWaveStr, BlankBeforeTheFirstMeasurement) {
    Wmv w;
    const WaveStr s = makeWaveStr(w, C1, C2);
    EXPECT_EQ(s.readout, "<center>");
    EXPECT_EQ(s.lcd, " ");
    EXPECT_EQ(s.width, " ");
    EXPECT_EQ(s.value, 0.0);
    EXPECT_EQ(s.title, "Wavelength (nm vac)");
}

TEST(ReadoutWaveStr, RelativeModeInTHzRightAfterAMeasurement) {
    Wmv w;
    setVacuum(w, 780.24127);
    setUnit(w, 3);
    w.RelMode = true;
    // The reference is the very same number as the current wavelength, so the difference is
    // exactly zero and value can be compared without a tolerance.
    w.relwavelength = w.wavelength;
    WaveStr s = makeWaveStr(w, C1, C2);
    EXPECT_EQ(s.readout, "<font color=#001043><b><center>0.000");
    EXPECT_EQ(s.width, "0.00");
    EXPECT_EQ(s.widthTitle, "Width (GHz)");
    EXPECT_EQ(s.value, 0.0);

    // The line keeps its width in relative mode: 0.80 pm at 780 nm is 0.39 GHz.
    w.peakwidth = 1.0;
    w.orvwidth = 0.6;
    s = makeWaveStr(w, C1, C2);
    EXPECT_EQ(s.width, "0.39");
    // Leaving relative mode must not change the width. It is converted at the line's own
    // wavelength, not at the displayed difference, which is zero here: 299792.458 x 0.0008 /
    // 780.24^2 = 0.00039 THz, or 0.39 GHz.
    w.RelMode = false;
    w.relwavelength = 0.0;
    EXPECT_EQ(makeWaveStr(w, C1, C2).width, "0.39");
}

TEST(ReadoutWaveStr, RelativeModeShowsTheDifference) {
    Wmv w;
    setVacuum(w, 780.0);
    w.relwavelength = w.wavelength;
    w.RelMode = true;
    w.wavelength += 0.001; // 1 pm longer: a lower frequency
    setUnit(w, 3);
    const WaveStr s = makeWaveStr(w, C1, C2);
    // The shift is 299792.458 x 0.001 / 780^2 = 0.000493 THz, too small for three decimals. The
    // minus sign survives the rounding, and value below carries the real size.
    EXPECT_EQ(s.readout, "<font color=#001043><b><center>-0.000");
    EXPECT_LT(s.value, 0.0);
    EXPECT_NEAR(s.value, -0.000493, 2e-6);
}

// The flags are, in order, ultrafast, reference good, peak good and saturated. When several
// conditions hold, ultrafast wins over saturated, saturated over a missing peak, and a missing
// peak over a missing reference. Reordering the checks would change which colour is seen.
TEST(ReadoutStatus, ColourKeys) {
    EXPECT_EQ(statusColourKey(false, true, true, false), "good");
    EXPECT_EQ(statusColourKey(false, false, true, false), "noref");
    EXPECT_EQ(statusColourKey(false, false, false, false), "nopeak");
    EXPECT_EQ(statusColourKey(false, true, false, true), "saturated");
    EXPECT_EQ(statusColourKey(true, false, false, true), "ultrafast");
    // The colour follows the distance from the calibration temperature: 0.9 degrees off is still
    // good, 1.5 is a warning, and 2.5 gets the saturated colour, here on the cold side. A faulty
    // sensor gets that colour even with no deviation at all.
    EXPECT_EQ(tempColourKey(20.0, 20.9), "good");
    EXPECT_EQ(tempColourKey(20.0, 21.5), "ctemp");
    EXPECT_EQ(tempColourKey(20.0, 17.5), "saturated");
    EXPECT_EQ(tempColourKey(20.0, 20.0, true), "saturated"); // a faulty sensor
}

TEST(ReadoutStatus, ReferenceCorrectionText) {
    // -1.5 x -0.00844 = 0.01266 nm, shown as 12.66 pm. The first coefficient, 792.0, does not
    // enter the text.
    EXPECT_EQ(refCorrectText(-1.5, {792.0, -0.00844, 0.0}), "12.66 pm");
}

// In nm the number follows a bar and no unit is printed. Other units follow the number, and the
// wavenumber is written as plain /cm.
TEST(ReadoutStatus, FrontPanelLines) {
    EXPECT_EQ(lcdLineText("nm vac", "780.2413"), "| 780.2413   ");
    EXPECT_EQ(lcdLineText("THz", "384.2282"), "384.2282 THz  ");
    EXPECT_EQ(lcdLineText(kUnitWavenumber, "12816.36"), "12816.36 /cm  ");
}

TEST(ReadoutWidget, StatusFieldsColouredAndLabelled) {
    WidgetRig rig;
    QLabel good, temp, press;
    // The test puts its own labels in place of the window's, so it can read back the text and
    // style sheet that the status methods set.
    rig.w->statgood = &good;
    rig.w->statT = &temp;
    rig.w->statP = &press;
    rig.wmv.ref_good = true;
    rig.wmv.peak_good = true;
    rig.wmv.refcorrect = -1.5;
    rig.wmv.qcal = {792.0, -0.00844, 0.0};
    rig.wmv.calibtemp = 20.0;
    rig.wmv.temp1avg = 21.5;
    rig.w->WmProfile_StatusColour();
    EXPECT_EQ(good.text(), "12.66 pm");
    EXPECT_EQ(good.styleSheet(), "background-color: #32cd32; color: #000000");
    EXPECT_EQ(temp.styleSheet(), "background-color: #ffd700; color: #000000");
    rig.wmv.temp1avg = 22.5;
    rig.w->WmProfile_StatusColour();
    EXPECT_EQ(temp.styleSheet(), "background-color: #dc143c; color: #ffffff");

    // The temperature text comes from t1longav, whereas the colour checked above came from
    // temp1avg. A test or change that sets only one of them moves only half of the field.
    rig.wmv.t1longav = 21.234;
    rig.wmv.press = 1013.25; // as the cycle read it
    rig.w->WmProfile_StatusBar();
    EXPECT_EQ(temp.text(), "21.23 C");
    EXPECT_EQ(press.text(), "1013.2 hPa"); // "%.1f" of 1013.25 rounds to even
    // A sensor the cycle found faulty shows no value, not its last plausible one.
    rig.wmv.temp_fault = true;
    rig.wmv.press_fault = true;
    rig.w->WmProfile_StatusBar();
    EXPECT_EQ(temp.text(), "sensor fault");
    EXPECT_EQ(press.text(), "sensor fault");
}

// The status strip only shows the pressure: the cycle reads and judges it
// (a reading of 99.5 hPa is a sensor fault there, never a value kept).
TEST(ReadoutWidget, StatusBarReadsNothing) {
    WidgetRig rig(false);
    static_cast<ScriptedLink*>(rig.wm.link())->pressureReply = "99.5\n";
    // The record and the scripted reply differ on purpose: a read by the status bar would replace
    // 1001.0 or show up in the count of pressure requests.
    rig.wmv.press = 1001.0;
    rig.w->WmProfile_StatusBar();
    EXPECT_DOUBLE_EQ(rig.wmv.press, 1001.0);
    EXPECT_EQ(rig.count("pressure"), 0);
}

TEST(ReadoutWidget, DisplayWaveFillsFieldsAndRecordValues) {
    WidgetRig rig(false);
    setVacuum(rig.wmv, 780.24127);
    // Saturation changes the main colour of the readout to crimson, while the number itself stays
    // on display.
    rig.wmv.saturated = true;
    rig.w->WmProfile_DisplayWave();
    EXPECT_EQ(rig.w->readoutGroup->title(), "Wavelength (nm vac)");
    // Despite its name, this field receives whatever text the width field shows, here the plain
    // width.
    EXPECT_TRUE(rig.wmv.waveUncertStr == "0.00");
    EXPECT_NEAR(rig.wmv.waveval, 780.24127, 1e-9);
    EXPECT_EQ(rig.w->lcdText(), "780.2413");
    EXPECT_TRUE(rig.w->readoutLabel->text().startsWith("<font color=#dc143c>"));
}

TEST(ReadoutWidget, FrontPanelCommands) {
    WidgetRig rig(false);
    rig.w->WmProfile_LCDupdate("780.2413");
    ASSERT_FALSE(rig.sent.empty());
    EXPECT_EQ(rig.sent.back(), "dis,big,0,3,\"| 780.2413   \"");
    rig.sent.clear();
    // The argument is Qt's check state, 2 for checked and 0 for unchecked. Switching on sends one
    // command, switching off sends four in a fixed order. The list of sent commands is cleared
    // before each step so that the whole exchange can be compared.
    rig.w->LCDchanged(2);
    EXPECT_TRUE(rig.wmv.showlcd);
    EXPECT_TRUE(rig.w->lcdBox->isChecked());
    EXPECT_EQ(rig.sent, (std::vector<std::string>{"dis,cle,2"}));
    rig.sent.clear();
    rig.w->LCDchanged(0);
    EXPECT_EQ(rig.sent, (std::vector<std::string>{"dis,cle,2", "dis,cle,3", "dis,cle,4",
                                                  "dis,lin,0,2,\"W1001101140601\""}));
}

TEST(ReadoutWidget, FiveClicksReturnToTheStartingUnit) {
    QTemporaryDir dir;
    WidgetRig rig;
    // The file question is answered by this callback, so no dialog opens. It must be set before
    // recording is switched on, which is when the name is needed.
    rig.w->askRecordFile = [&](const QString&) { return dir.filePath("units.dat"); };
    rig.w->recordChanged(2);
    ASSERT_TRUE(rig.wmv.record);
    std::vector<QString> titles;
    for (int i = 0; i < 5; ++i) {
        rig.w->WaveUnits();
        titles.push_back(rig.w->plotCanvas()->xAxis->label());
    }
    EXPECT_EQ(rig.wmv.units, "nm vac");
    EXPECT_EQ(rig.wmv.unitidx, 0);
    EXPECT_EQ(titles, (std::vector<QString>{"nm (air)", "nm (raw)", "THz",
                                            QString::fromUtf8("cm\u00AF\u00B9"), "nm (vac)"}));
    // Recording is ended before the file is read back, so the headers are complete on disk.
    rig.w->recordChanged(0);
    QFile f(dir.filePath("units.dat"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 6); // the first header and one per click
    EXPECT_TRUE(lines[3].startsWith("Time\tFrequency (THz)\tWidth (GHz)\t"));
    EXPECT_TRUE(lines[4].startsWith("Time\tWavenumber (cm-1)\tWidth (cm-1)\t"));
}

// The order is Width, Uncertainty, FWHM and back to Width, so the third click closes the cycle.
TEST(ReadoutWidget, WidthFieldCyclesItsNames) {
    WidgetRig rig(false);
    rig.w->WidthUncert();
    EXPECT_EQ(rig.wmv.width_str, "Uncertainty");
    EXPECT_EQ(rig.w->widthGroup->title(), "Uncertainty (pm)"); // redrawn at once
    rig.w->WidthUncert();
    EXPECT_EQ(rig.wmv.width_str, "FWHM");
    rig.w->WidthUncert();
    EXPECT_EQ(rig.wmv.width_str, "Width");
}

TEST(ReadoutStatus, StatusTextReachesAAOnEveryBackground) {
    // Backgrounds of the status fields and the text colour each gets; the
    // ratios are the WCAG ones worked out from the sRGB values.
    struct Case {
        const char* background;
        const char* text;
        double ratio;
    };
    const Case cases[] = {
        {"#32cd32", "#000000", 9.9},  // good / noref (limegreen)
        {"#cd5c5c", "#000000", 5.3},  // nopeak (indianred)
        {"#dc143c", "#ffffff", 5.0},  // saturated (crimson)
        {"#ffd700", "#000000", 15.0}, // ctemp (gold)
        {"#b0e0e6", "#000000", 14.6}, // ultrafast (powderblue)
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statusTextColour(c.background), c.text) << c.background;
        EXPECT_NEAR(contrastRatio(c.background, c.text), c.ratio, 0.1) << c.background;
        // 4.5 is the AA minimum for normal text. Crimson is the one background here that needs
        // white: white gives (1 + 0.05) / (0.16 + 0.05) = 5.0, black only about 4.2.
        EXPECT_GE(contrastRatio(c.background, statusTextColour(c.background)), 4.5);
    }
    EXPECT_NEAR(contrastRatio("#ffffff", "#000000"), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio("#32cd32", "#ffffff"), 2.1, 0.1); // white was unreadable
}

// The text is a suffix for the field's title, so it brings its own leading space and dash, and is
// empty for a good reading.
TEST(ReadoutStatus, NotGoodTitleSaysTheReasonInWords) {
    const struct {
        ReadingReason reason;
        const char* title;
    } cases[] = {
        {ReadingReason::good, ""},
        {ReadingReason::no_signal, " \u2014 no signal"},
        {ReadingReason::low_signal, " \u2014 signal too weak"},
        {ReadingReason::saturated, " \u2014 saturated"},
        {ReadingReason::out_of_range, " \u2014 out of range"},
        {ReadingReason::reference_lost, " \u2014 reference laser lost"},
        {ReadingReason::sensor_fault, " \u2014 sensor fault"},
        {ReadingReason::settling, " \u2014 settling"},
        {ReadingReason::stopped, " \u2014 stopped"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(notGoodTitle(c.reason), c.title) << reasonToken(c.reason);
}

// The readout follows the one reading state: a reading that is not good is
// greyed and struck out and the title says why, whatever the time stamps say.
TEST(ReadoutWidget, AReadingThatIsNotGoodIsGreyedStruckAndExplained) {
    WidgetRig rig(false);
    setVacuum(rig.wmv, 780.24127);
    rig.wmv.interval = 0.0;
    // Puts the display back to a good reading before each case and checks it. This also proves
    // that grey, strike and reason all vanish again after the previous case. The good time is set
    // to the loop time, so the stamps look fresh and only the reason can cause the strike.
    const auto good = [&rig] {
        rig.wmv.reading_reason = ReadingReason::good;
        rig.wmv.last_good_time = rig.wmv.looptime;
        rig.w->WmProfile_DisplayWave();
        EXPECT_EQ(rig.w->readoutLabel->text(), "<font color=#001043><b><center>780.241");
        EXPECT_EQ(rig.w->readoutGroup->title(), "Wavelength (nm vac)");
        EXPECT_EQ(rig.w->widthLabel->text(), "0.00");
    };
    const struct {
        ReadingReason reason;
        const char* words;
    } cases[] = {
        {ReadingReason::no_signal, "no signal"},
        {ReadingReason::low_signal, "signal too weak"},
        {ReadingReason::saturated, "saturated"},
        {ReadingReason::out_of_range, "out of range"},
        {ReadingReason::reference_lost, "reference laser lost"},
        {ReadingReason::sensor_fault, "sensor fault"},
        {ReadingReason::settling, "settling"},
        {ReadingReason::stopped, "stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        good();
        // The very next cycle is not good: no grace, the value is struck at once.
        rig.wmv.reading_reason = c.reason;
        rig.w->WmProfile_DisplayWave();
        EXPECT_EQ(rig.w->readoutLabel->text(), "<font color=#8c8c8c><b><center><s>780.241</s>");
        EXPECT_EQ(rig.w->readoutGroup->title(),
                  QString::fromUtf8("Wavelength (nm vac) \u2014 ") + c.words);
        EXPECT_EQ(rig.w->widthLabel->text(), "<font color=#8c8c8c><s>0.00</s></font>");
    }
    good(); // back
    // Nothing measured yet, the readout blank: the title still says why.
    rig.wmv.wavelength = 0.0;
    rig.wmv.reading_reason = ReadingReason::no_signal;
    rig.w->WmProfile_DisplayWave();
    // A blank readout is left as it is, with no grey or strike around nothing.
    EXPECT_EQ(rig.w->readoutLabel->text(), "<center>");
    EXPECT_EQ(rig.w->readoutGroup->title(),
              QString::fromUtf8("Wavelength (nm vac) \u2014 no signal"));
}

// The uncertainty shown in cm-1 is the one in pm converted: a wavenumber
// interval is dlambda / lambda^2 with both lengths in cm (checked here
// independently of the program's conversions); in THz, c dlambda / lambda^2.
TEST(ReadoutWaveStr, UncertaintyInWavenumberIsThePmUncertaintyConverted) {
    for (const double vac : {405.0, 780.24127, 1064.5}) {
        for (const double uncert_pm : {50.0, 500.0}) {
            SCOPED_TRACE(std::to_string(vac) + " nm, " + std::to_string(uncert_pm) + " pm");
            Wmv w;
            setVacuum(w, vac);
            w.width_str = w.width_uncert;
            w.uncert = uncert_pm;
            setUnit(w, 0); // nm vac: the uncertainty as held, in pm
            const WaveStr pm = makeWaveStr(w, C1, C2);
            // Half a unit of the last of two decimals, which is all the rounding of the text can
            // cost.
            EXPECT_NEAR(std::stod(pm.width), uncert_pm, 0.005);
            const double lambda_cm = vac * 1e-7;
            const double dlambda_cm = uncert_pm * 1e-10; // 1 pm = 1e-10 cm
            const double expect_cm1 = dlambda_cm / (lambda_cm * lambda_cm);
            setUnit(w, 4);
            const WaveStr cm1 = makeWaveStr(w, C1, C2);
            // For 780.24127 nm and 50 pm this expects 5e-9 / (7.8024e-5)^2 = 0.821 cm-1. The
            // tolerance is half the last digit plus one part in 10^4. That is tight enough to
            // reject a one-sided difference of reciprocals, which at 405 nm and 500 pm would be
            // off by about 0.12 %.
            EXPECT_NEAR(std::stod(cm1.width), expect_cm1, 0.0005 + 1e-4 * expect_cm1);
            EXPECT_EQ(cm1.widthTitle, "Uncertainty (cm\u207B\u00B9)");
            setUnit(w, 3);
            const WaveStr ghz = makeWaveStr(w, C1, C2);
            // Wavenumber times c in cm/s is a frequency in Hz, then divided down to GHz: 0.821
            // cm-1 is about 24.6 GHz.
            const double expect_ghz = 2.99792458e10 * expect_cm1 / 1e9; // c in cm/s
            EXPECT_NEAR(std::stod(ghz.width), expect_ghz, 0.005 + 1e-4 * expect_ghz);
            EXPECT_EQ(ghz.widthTitle, "Uncertainty (GHz)");
        }
    }
}

TEST(ReadoutWidget, UnitChangeWhileStoppedRedrawsTheReadout) {
    WidgetRig rig;
    setVacuum(rig.wmv, 780.24127);
    rig.w->WmProfile_DisplayWave();
    // With acquisition off there is no cycle to repaint the fields, so the new texts can only come
    // from DoUnits itself.
    ASSERT_FALSE(rig.wmv.acquire);
    rig.w->DoUnits(std::string("THz"));
    // 299792.458 / 780.24127 nm = 384.23045 THz
    EXPECT_EQ(rig.w->readoutLabel->text(), "<font color=#001043><b><center>384.230");
    EXPECT_EQ(rig.w->readoutGroup->title(), "Frequency (THz)");
    EXPECT_EQ(rig.w->widthGroup->title(), "Width (GHz)");
    // The unit box has to follow a change made by name, or it would go on showing the old unit.
    EXPECT_EQ(rig.w->unitBox->currentIndex(), 3);
}

} // namespace
