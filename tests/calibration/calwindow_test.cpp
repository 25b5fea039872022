// The calibration window against orvemu: the procedure's handlers through the
// widget (points, fits, verification, adoption, one-point shift, factory reset,
// cancelling), its controls and plot, and what reaches the instrument.
#include "cal_rig.h"

#include "analysis/scale.h"
#include "calibration/calcanvas.h"
#include "calibration/calstore.h"
#include "calibration/calverify.h"
#include "calibration/calwidget.h"
#include "calibration/calwindow.h"
#include "calibration/coeffwidget.h"
#include "calibration/wlm.h"
#include "device/protocol.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>

namespace {

// Lines come without their line end, and a line end at the close of the file adds no empty entry.
// A file that cannot be opened gives an empty list.
std::vector<std::string> fileLines(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);)
        out.push_back(l);
    return out;
}

// Asks the emulator itself and not the program's record, so a test can tell what was stored from
// what is only in force. A reply that does not parse gives an empty list, which is why several
// tests check for four entries before they index it.
std::vector<double> storedList(const OrvemuProcess& emu, const std::string& key) {
    const auto v = wmproto::parseRealList(emu.command("get," + key));
    return v ? *v : std::vector<double>{};
}

class CalWindow : public ::testing::Test {
protected:
    void SetUp() override { ensureWidgetApp(); }
    // Windows closed during the test are deleted later: delete them now,
    // while the rig whose state record they point at still exists.
    void TearDown() override {
        delete w.data();
        // Qt runs deferred deletions from an event loop, and none is running here, so they are
        // sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The window on the emulator (extra: its options); the report goes to a
    // temporary folder.
    void open(const std::vector<std::string>& extra = {}) {
        // An existing rig is kept, and extra then has no effect. Tests use this to set options in
        // the record before the window is built, or to open several windows in turn on one
        // emulator.
        if (!rig) rig = std::make_unique<CalRig>(extra);
        ASSERT_TRUE(rig->ok());
        rig->v.calibrating = true;
        WmCalWindow win(rig->v, rig->wm, wlm, nullptr);
        // The window object ends with open(), so the tests reach the widget through this guarded
        // pointer, which becomes null once the widget is deleted.
        w = win.wid;
        ASSERT_TRUE(w);
        w->reportDir = dir.path().toStdString();
    }
    // A point at a fraction f of the window's range, typed as its vacuum
    // wavelength plus offsetNm.
    void point(double f, double offsetNm = 0.0) {
        const double vac = rig->vacAt(f);
        // Tunes the line before the entry is made: the click records the column that the rig has
        // just put into the record, so the aim has to match the typed value.
        rig->aim(vac);
        const int before = static_cast<int>(rig->v.calibc.size());
        w->calWaveLine->setText(QString::number(vac + offsetNm, 'f', 6));
        w->enterButton->click();
        // A failing check leaves only this helper; the test that called it goes on.
        ASSERT_EQ(static_cast<int>(rig->v.calibc.size()), before + 1);
    }
    // Returns a copy, so a scale kept at the start of a test does not follow later changes.
    std::vector<double> qcal() const { return rig->v.qcal; }

    // Declared first and so destroyed last, after the other members.
    std::unique_ptr<CalRig> rig;
    // The path does not exist, so no reference library can load in these tests, whatever is
    // installed on the machine.
    WlmLibrary wlm{QStringLiteral("/nonexistent/libwlmData.so")};
    QPointer<WmCalWidget> w;
    QTemporaryDir dir;
};

TEST_F(CalWindow, OpensWithEqualColumnsAndNoSourceBoxes) {
    open();
    EXPECT_EQ(w->windowTitle(), "Vekonis Wavemeter Calibration");
    EXPECT_EQ(w->entryGroup->title(), "Enter known wavelength");
    EXPECT_EQ(w->coeffGroup->title(), "Calibration coefficients (old:new)");
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(w->coeffRows[i]->editOld->text(), w->coeffRows[i]->editNew->text());
        EXPECT_EQ(w->coeffRows[i]->editOld->text(),
                  QString::fromStdString(calprintf("%.6g", rig->v.qcal[i])));
    }
    EXPECT_EQ(w->coeffRows[0]->label->text(), "Offset");
    EXPECT_EQ(w->residRow->label->text(), QString::fromUtf8("\u03A3 resid"));
    // Without points there is nothing to sum, so both columns start at 0.
    EXPECT_EQ(w->residRow->editOld->text(), "0");
    EXPECT_EQ(w->residRow->editNew->text(), "0");
    EXPECT_EQ(w->UsePKS, nullptr);
    EXPECT_EQ(w->UseWLM, nullptr);
    EXPECT_EQ(w->unitBox->currentText(), "nm vac");
    EXPECT_EQ(w->devcalunits, "vac");
    EXPECT_EQ(w->canvas->upperMarkers()->dataCount(), 0);
    EXPECT_EQ(w->canvas->lowerMarkers()->dataCount(), 0);
}

TEST_F(CalWindow, SourceBoxesWhenOffered) {
    rig = std::make_unique<CalRig>();
    rig->v.usePKS = true;
    rig->v.useWLM = true;
    open();
    ASSERT_NE(w->UsePKS, nullptr);
    ASSERT_NE(w->UseWLM, nullptr);
    EXPECT_EQ(w->UsePKS->text(), "PKS");
    EXPECT_EQ(w->UseWLM->text(), "WLM");
}

// Order of the candidate after the points: n - 1 at most, then limited by the
// points' span in columns (below 0.2 of the window: linear, below 0.5: quadratic).
TEST_F(CalWindow, OrderFollowsPointsAndSpan) {
    struct Case {
        std::vector<double> fractions;
        int order;
        const char* note;
    };
    // The note depends on the span alone: it appears even where the number of points already gives
    // that order. The first case has two points, so linear at most, and the third has three, so
    // quadratic at most, and both still print it. The fourth spans 0.6 of the range and is limited
    // by its points only, so it prints none.
    const Case cases[] = {
        {{0.40, 0.45}, 1, "Note: using linear calibration due to short calibration range"},
        {{0.30, 0.40, 0.50}, 1, "Note: using linear calibration due to short calibration range"},
        {{0.30, 0.45, 0.60}, 2, "Note: using quadratic calibration due to short calibration range"},
        {{0.20, 0.50, 0.80}, 2, nullptr},
        {{0.10, 0.40, 0.70, 0.90}, 3, nullptr},
    };
    rig = std::make_unique<CalRig>();
    // One rig serves all the cases. That works because AbortCal at the end of each puts the
    // opening scale back and empties the point lists.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fractions.size());
        open();
        for (std::size_t i = 0; i + 1 < c.fractions.size(); ++i)
            point(c.fractions[i]);
        // Every point sets off a fit, so the capture starts only before the last one; a note from
        // an earlier, shorter span would spoil the check.
        StreamCapture out; // the fit after the last point
        point(c.fractions.back());
        EXPECT_EQ(w->order, c.order);
        if (c.note)
            EXPECT_TRUE(out.has(c.note)) << out.text();
        else
            EXPECT_FALSE(out.has("Note: using")) << out.text();
        EXPECT_TRUE(out.has(calprintf("Attempting fit with %zu points", c.fractions.size())));
        // A fit with as many coefficients as points passes through every point.
        const auto& v = rig->v;
        // True for each case but the second, where a line goes through three points and need not
        // meet any of them.
        if (static_cast<std::size_t>(c.order) + 1 == c.fractions.size()) {
            for (std::size_t i = 0; i < v.calibc.size(); ++i)
                EXPECT_NEAR(newscalex(w->candidate.newcalib, v.calibc[i]), v.calibk[i], 1e-7);
        }
        if (c.order == 1 && c.fractions.size() == 2) {
            // With two points the line is fixed, so the slope can be worked out here and compared;
            // the coefficients above it have to be exactly 0.
            const double slope = (v.calibk[1] - v.calibk[0]) / (v.calibc[1] - v.calibc[0]);
            EXPECT_NEAR(w->candidate.newcalib[1], slope, std::fabs(slope) * 1e-9);
            EXPECT_EQ(w->candidate.newcalib[2], 0.0);
            EXPECT_EQ(w->coeffRows[1]->editNew->text(),
                      QString::fromStdString(calprintf("%.6g", slope)));
        }
        w->AbortCal();
    }
}

TEST_F(CalWindow, PointsRefusedKeepOrEmptyTheEntry) {
    open();
    rig->aim(rig->vacAt(0.5));
    {
        StreamCapture out;
        w->calWaveLine->setText("780.1x");
        w->enterButton->click();
        EXPECT_TRUE(out.has("Sorry, could not interpret text value entered.  Please try again."));
        EXPECT_EQ(w->calWaveLine->text(), "780.1x");
    }
    {
        // The instrument cannot read in the unit asked for.
        StreamCapture out;
        // A word the emulator does not know makes its reading fail while the typed text and the
        // column are fine, so the refusal can only come from the device.
        w->devcalunits = "bogus";
        w->calWaveLine->setText("780.1");
        // The Enter key has to lead to the same handler as the button, so this refusal goes
        // through the line's signal.
        emit w->calWaveLine->returnPressed();
        EXPECT_TRUE(out.has("Unable to measure wavelength on device")) << out.text();
        EXPECT_EQ(w->calWaveLine->text(), "780.1");
        // Put back so that the next refusal can only come from the column.
        w->devcalunits = "vac";
    }
    {
        StreamCapture out;
        // The upper edge, colstart + ncols, still counts as inside, so the column is set one
        // beyond it.
        rig->v.col2d = rig->v.colstart + rig->v.ncols + 1.0;
        w->calWaveLine->setText("780.1");
        w->enterButton->click();
        EXPECT_TRUE(out.has("Out of range"));
        EXPECT_EQ(w->calWaveLine->text(), "");
    }
    EXPECT_TRUE(rig->v.calibc.empty());
    // The device's reading must not be left behind by a refusal either, or its list would be
    // longer than the others.
    EXPECT_TRUE(rig->v.calibdevc.empty());
    EXPECT_EQ(w->canvas->upperMarkers()->dataCount(), 0);
}

TEST_F(CalWindow, PointRecordsTheInstrumentsOwnReading) {
    open();
    const double vac = rig->vacAt(0.5);
    const auto t = rig->aim(vac);
    StreamCapture out;
    w->calWaveLine->setText(QString::number(vac, 'f', 6));
    w->enterButton->click();
    const auto& v = rig->v;
    ASSERT_EQ(v.calibc.size(), 1u);
    // Compared for equality: the column and row are taken over from the record as they are, with
    // no arithmetic on the way.
    EXPECT_EQ(v.calibc[0], t.col);
    EXPECT_EQ(v.calibm[0], t.col);
    EXPECT_EQ(v.calibrows[0], t.row);
    EXPECT_EQ(v.calibpkwidth[0], 3.0);
    // The emulator's own reading of its line: its column and vacuum wavelength.
    // (its own code, with its own corrections: close to the truth, not equal)
    EXPECT_NEAR(v.calibdevc[0], t.col, 1.0);
    EXPECT_NEAR(v.calibdevk[0], vac, 1e-3);
    EXPECT_NEAR(v.calibk[0], rig->wm.VacToRaw(vac), 2e-6); // typed with six decimals
    // The residual is measured against the scale in force when the point was entered, and is
    // positive when that scale reads too low.
    EXPECT_NEAR(v.calibr[0], v.calibk[0] - v.calibo[0], 1e-15);
    EXPECT_EQ(w->calWaveLine->text(), "");
    EXPECT_EQ(w->canvas->upperMarkers()->dataCount(), 1);
    // One point: only the offset of the candidate moves, by the point's shift.
    EXPECT_NEAR(w->candidate.newcalib[0], rig->v.qcal[0] + v.calibr[0], 1e-12);
    EXPECT_TRUE(out.has("Shift (in air): new "));
    EXPECT_TRUE(out.has(calprintf("Shift in air for this calibration point: %.4f", v.calibr[0])));
}

TEST_F(CalWindow, UndoOfTheOnlyPointLeavesNothingToAdopt) {
    open();
    const auto opening = qcal();
    // The 2 pm offset gives the point a shift that would be noticed if it survived the undo.
    point(0.5, 0.002);
    w->undoButton->click();
    EXPECT_TRUE(rig->v.calibc.empty());
    EXPECT_TRUE(rig->v.calibk.empty());
    EXPECT_TRUE(rig->v.calibdevk.empty());
    EXPECT_EQ(w->canvas->upperMarkers()->dataCount(), 0);
    EXPECT_EQ(w->coeffRows[0]->editNew->text(), w->coeffRows[0]->editOld->text());
    // With no points neither OK nor the shift may do anything: no verification opens, and the
    // scale stays as it was in the record and in the instrument.
    w->okButton->click();
    EXPECT_FALSE(w->verifying());
    w->shiftButton->click();
    EXPECT_TRUE(rig->v.calibrating);
    EXPECT_EQ(qcal(), opening);
    EXPECT_EQ(storedList(rig->emu, "qcal"), opening);
}

// The verification's text and recommended order after the coverage of the
// points: below 20 % of the range, below 50 %, and above.
TEST_F(CalWindow, CoverageWarningsAndRecommendedOrder) {
    struct Case {
        std::vector<double> fractions;
        const char* covers;
        const char* advice;
        int recommended;
    };
    // Coverage is the distance between the outermost points: 0.42 - 0.30 gives 12 %, 0.65 - 0.30
    // gives 35 %, and 0.90 - 0.10 gives 80 % and no warning. The recommended order can be lower
    // than the points allow: four points could carry a cubic, but at 35 % the advice is quadratic.
    const Case cases[] = {
        {{0.30, 0.36, 0.42},
         "WARNING: calibration data only covers 12% of the full wavelength range.",
         "Select Linear fit order for better accuracy outside the range of calibration data, "
         "Quadratic or Cubic for better accuracy within the calibrated range.",
         1},
        {{0.30, 0.45, 0.60, 0.65},
         "WARNING: calibration data only covers 35% of the full wavelength range.",
         "Select Linear or Quadratic fit order for better accuracy outside the range of "
         "calibration "
         "data, Cubic for better accuracy within the calibrated range.",
         2},
        {{0.10, 0.40, 0.70, 0.90}, nullptr, nullptr, 3},
    };
    rig = std::make_unique<CalRig>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recommended);
        open();
        for (double f : c.fractions)
            point(f);
        w->okButton->click();
        ASSERT_TRUE(w->verifying());
        const std::string text = w->verify->linesout->toPlainText().toStdString();
        // The summary of the recommended fit, then the warnings.
        EXPECT_EQ(text.rfind(rig->v.orderlist[static_cast<std::size_t>(c.recommended)] +
                                 calprintf(" fit through %zu points\n", c.fractions.size()),
                             0),
                  0u)
            << text;
        EXPECT_NE(text.find("RMS residual "), std::string::npos) << text;
        if (c.covers) {
            EXPECT_NE(text.find("\n\n" + std::string(c.covers) + "\n\n" + c.advice),
                      std::string::npos)
                << text;
        } else {
            EXPECT_EQ(text.find("WARNING"), std::string::npos) << text;
        }
        // Opening the verification changes the order in force to the recommended one, which may
        // differ from that of the fit shown before.
        EXPECT_EQ(w->order, c.recommended);
        EXPECT_EQ(w->verify->orderBox->currentIndex(), c.recommended);
        EXPECT_EQ(w->verify->orderBox->count(), 4);
        EXPECT_EQ(w->verifyDialog->windowTitle(), "Verify calibration");
        w->AbortCal();
    }
}

TEST_F(CalWindow, GratingDisagreeingWithTheRangeWarns) {
    open();
    for (double f : {0.10, 0.40, 0.70, 0.90})
        point(f);
    rig->v.grating = 1200.0; // the stored scale spans about 22 nm; this grating would give 45
    w->okButton->click();
    ASSERT_TRUE(w->verifying());
    const std::string text = w->verify->linesout->toPlainText().toStdString();
    // The range is the distance between the wavelengths at the two edges of the window on the
    // candidate scale. The warning has to quote this number, so it is worked out here in the same
    // way.
    const double range = std::fabs(newscalex(w->verify->candidate, rig->v.colstart) -
                                   newscalex(w->verify->candidate, rig->v.colstart + rig->v.ncols));
    EXPECT_NE(text.find("*********** WARNING ***********"), std::string::npos) << text;
    EXPECT_NE(text.find(calprintf("Wavemeter range %.1fnm\nExpect approx ", range)),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find("Check grating spacing or try wider calibration range.\n" + std::string(30, '*')),
        std::string::npos);
    // With the instrument's own grating the range agrees: no warning.
    w->NonVerify();
    rig->v.grating = 1800.0;
    w->okButton->click();
    EXPECT_FALSE(w->verify->linesout->toPlainText().contains("WARNING"));
}

TEST_F(CalWindow, DecliningKeepsThePointsAndRestoresTheLiveScale) {
    open();
    const auto opening = qcal();
    for (double f : {0.2, 0.5, 0.8})
        point(f, 0.003);
    w->okButton->click();
    ASSERT_TRUE(w->verifying());
    // While the verification is open, the live scale is the candidate.
    EXPECT_NE(qcal(), opening);
    // Three points over 0.6 of the range give a quadratic, which passes through all three; that is
    // why the tolerance can be this tight.
    EXPECT_NEAR(scalex(qcal(), rig->v.calibc[1]), rig->v.calibk[1], 1e-7);
    w->verify->exitbutton->click();
    EXPECT_FALSE(w->verifying());
    EXPECT_EQ(qcal(), opening);
    EXPECT_EQ(rig->v.calibc.size(), 3u);
    EXPECT_TRUE(rig->v.calibrating);
    EXPECT_EQ(w->coeffRows[0]->editNew->text(),
              QString::fromStdString(calprintf("%.6g", opening[0])));
    // The candidate was in force only in the program: nothing reaches the instrument before it is
    // adopted.
    EXPECT_EQ(storedList(rig->emu, "qcal"), opening);
}

TEST_F(CalWindow, CancellingRestoresTheOpeningScale) {
    open();
    const auto opening = qcal();
    const auto openingS = rig->v.scal;
    for (double f : {0.2, 0.5, 0.8})
        point(f, 0.003);
    w->okButton->click();
    ASSERT_NE(qcal(), opening);
    // Pressed while the verification is open, when the live scale is the candidate. Cancelling
    // must therefore bring back the scale kept at opening, for both coefficient sets, and not just
    // leave the record as it stands.
    w->cancelButton->click();
    EXPECT_EQ(qcal(), opening);
    EXPECT_EQ(rig->v.scal, openingS);
    EXPECT_FALSE(rig->v.calibrating);
    EXPECT_TRUE(rig->v.done_calib);
    EXPECT_TRUE(rig->v.calibc.empty());
    // Closing only schedules the deletion, so the events are run and the deferred deletions sent
    // before the pointer is looked at.
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull()); // the window closed
}

TEST_F(CalWindow, OnePointShiftChangesBothOffsetsOnly) {
    open();
    const auto q = qcal();
    const auto s = rig->v.scal;
    const std::string ctemp = rig->emu.command("get,ctemp");
    rig->v.t1longav = 31.5; // a temperature the shift must not store
    point(0.5, 0.002);
    // Read before the click that ends the calibration, since the point lists belong to the
    // calibration in progress.
    const double shift = rig->v.calibr[0];
    StreamCapture out;
    w->shiftButton->click();
    EXPECT_NEAR(rig->v.qcal[0], q[0] + shift, 1e-12);
    // scal is shifted by the same amount as qcal, so the difference between the two scales stays
    // as it was.
    EXPECT_NEAR(rig->v.scal[0], s[0] + shift, 1e-12);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(rig->v.qcal[i], q[i]);
        EXPECT_EQ(rig->v.scal[i], s[i]);
    }
    EXPECT_TRUE(out.has(calprintf("Shift of %.3fnm ", shift)));
    EXPECT_FALSE(rig->v.calibrating);
    const auto back = storedList(rig->emu, "qcal");
    ASSERT_EQ(back.size(), 4u);
    EXPECT_NEAR(back[0], q[0] + shift, 1e-9);
    // A shift is no full calibration: the higher coefficients still belong to the old temperature,
    // so the stored one must stay. The reply is compared as text.
    EXPECT_EQ(rig->emu.command("get,ctemp"), ctemp);
}

// "1-point" after several points: the scale is shifted by the mean residual
// of all of them, so the rms error at those points does not grow; the stored
// scale is that shifted one, with the calibration temperature untouched.
TEST_F(CalWindow, ThreePointsThenOnePointDoNotGrowTheErrorAtThosePoints) {
    open({"--miscal", "3"}); // the stored scale bent by about 3 pm at its ends
    const auto q = qcal();
    const auto s = rig->v.scal;
    const std::string ctemp = rig->emu.command("get,ctemp");
    for (double f : {0.1, 0.5, 0.9})
        point(f, 0.004); // the reference reads 4 pm above the instrument
    // A copy of the points, taken before the shift ends the calibration, so that both errors are
    // computed from the same data.
    const CalPoints p = calPointsOf(rig->v);
    // Root mean square of scale minus known over all the points; the factor 1e3 turns nm into pm.
    const auto rms = [&](const std::vector<double>& scale) {
        double sum = 0;
        for (std::size_t i = 0; i < p.size(); ++i) {
            const double e = scalex(scale, p.calibc[i]) - p.calibk[i];
            sum += e * e;
        }
        return std::sqrt(sum / static_cast<double>(p.size())) * 1e3; // pm
    };
    const double before = rms(q);
    // Subtracting the mean gives the smallest sum of squares that a constant shift can reach. A
    // shift by the last point alone could make the other points worse.
    const double mean = (p.calibr[0] + p.calibr[1] + p.calibr[2]) / 3.0;
    w->shiftButton->click();
    EXPECT_FALSE(rig->v.calibrating);
    const double after = rms(rig->v.qcal);
    std::cout << "rms error at the three points: before " << before << " pm, after " << after
              << " pm\n";
    EXPECT_LT(after, before);
    // What remains at each point is its distance from the mean, with the sign turned because this
    // is scale minus known. Residuals of 1, 4 and 7 pm have a mean of 4 and would leave errors of
    // 3, 0 and -3 pm.
    for (std::size_t i = 0; i < p.size(); ++i)
        EXPECT_NEAR(scalex(rig->v.qcal, p.calibc[i]) - p.calibk[i], -(p.calibr[i] - mean), 1e-9);
    EXPECT_NEAR(rig->v.qcal[0], q[0] + mean, 1e-12);
    EXPECT_NEAR(rig->v.scal[0], s[0] + mean, 1e-12);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(rig->v.qcal[i], q[i]);
        EXPECT_EQ(rig->v.scal[i], s[i]);
    }
    const auto back = storedList(rig->emu, "qcal");
    ASSERT_EQ(back.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(back[i], rig->v.qcal[i], std::fabs(rig->v.qcal[i]) * 1e-9);
    EXPECT_EQ(rig->emu.command("get,ctemp"), ctemp);
}

// While the verification is open, the cycle's reading (column plus reference
// and temperature corrections, on the live scale) is the one the adopted scale
// will give: the baseline that adopting stores is already in force. Declining
// puts the scale and the baseline back.
TEST_F(CalWindow, VerificationReadsAsTheAdoptedScaleWill) {
    open();
    for (double f : {0.1, 0.4, 0.7, 0.9})
        point(f, 0.001);
    Wmv& v = rig->v;
    // Since the instrument's calibration: 1.5 K warmer, reference 0.3 columns on.
    v.tempcorrect = true;
    v.dcol_dT = 0.12;
    v.t1longav = v.calibtemp + 1.5;
    v.refcorrect = 0.3;
    // Holds v by reference, so each call uses the scale and the baseline in force at that moment.
    const auto cycleReading = [&v](double col) {
        return scalex(v.qcal,
                      col + v.refcorrect + CorrectDriftTemp(v.dcol_dT, v.t1longav, v.calibtemp));
    };
    const double col = v.calibc[2];
    const double known = v.calibk[2];
    const double opening = cycleReading(col);
    // A copy of the baseline before OK changes it, for comparison after the shift and after
    // declining.
    const CalBaseline base = baselineOf(v);

    w->okButton->click();
    ASSERT_TRUE(w->verifying());
    const double verifying = cycleReading(col);
    // With the new baseline in force both corrections are zero, so the reading equals the
    // candidate at the bare column. Were the old baseline kept, the drift and the reference would
    // be added to a scale that was fitted with them already present.
    EXPECT_NEAR(verifying, newscalex(w->candidate.newcalib, col), 1e-9);
    EXPECT_NEAR(verifying, known, 0.2e-3);
    // The other orders show what they would give, too.
    for (const char* order : {"Linear", "Quadratic", "Cubic"}) {
        w->ChangeOrder(order);
        EXPECT_NEAR(cycleReading(col), newscalex(w->candidate.newcalib, col), 1e-9) << order;
    }
    // The shift ("1-point") keeps the baseline: read with today's corrections.
    w->ChangeOrder("1-point");
    EXPECT_EQ(v.calibtemp, base.calibtemp);
    EXPECT_EQ(v.refcorrect, base.refcorrect);
    EXPECT_NEAR(cycleReading(col), opening + (v.qcal[0] - w->calibsave[0]), 1e-9);

    w->verify->exitbutton->click();
    EXPECT_FALSE(w->verifying());
    // The last order shown was the shift, so this also covers leaving the verification from a
    // state in which the old baseline was already back.
    EXPECT_EQ(v.calibtemp, base.calibtemp);
    EXPECT_EQ(v.refcol, base.refcol);
    EXPECT_DOUBLE_EQ(v.refcorrect, base.refcorrect);
    EXPECT_DOUBLE_EQ(cycleReading(col), opening);

    // A verification closed from its title bar declines too.
    w->okButton->click();
    ASSERT_TRUE(w->verifying());
    // The title bar does not go through the exit button, so it needs a check of its own; otherwise
    // the candidate could stay in force with no dialog open.
    w->verifyDialog->close();
    EXPECT_FALSE(w->verifying());
    EXPECT_DOUBLE_EQ(cycleReading(col), opening);

    // Adopted: the reading is the one the verification showed.
    w->okButton->click();
    ASSERT_TRUE(w->verifying());
    // The rest needs a polynomial order, since the shift keeps the old baseline and would not test
    // that adopting takes over the new one.
    ASSERT_GE(w->order, 1);
    const double shown = cycleReading(col);
    w->verify->okbutton->click();
    EXPECT_FALSE(v.calibrating);
    // Adopting stores a baseline that is already in force. If it were applied a second time, or
    // the old one came back first, the reading would jump here.
    EXPECT_NEAR(cycleReading(col), shown, 1e-12);
    EXPECT_NEAR(cycleReading(col), known, 0.2e-3);
}

TEST_F(CalWindow, ConfiguredUnitReadsTypedValues) {
    rig = std::make_unique<CalRig>();
    // Set before open(), because the unit box and the instrument's word are filled from the record
    // when the window is built.
    rig->v.calunits = "THz";
    open();
    EXPECT_EQ(w->unitBox->currentText(), "THz");
    EXPECT_EQ(w->devcalunits, "thz");
    const double vac = rig->vacAt(0.5);
    rig->aim(vac);
    const double thz = 299792.458 / vac;
    // Seven decimals are enough for the tolerance below: near 780 nm a step of 1e-7 THz is about
    // 2e-7 nm.
    w->calWaveLine->setText(QString::number(thz, 'f', 7));
    w->enterButton->click();
    ASSERT_EQ(rig->v.calibk.size(), 1u);
    EXPECT_NEAR(rig->v.calibk[0], rig->wm.VacToRaw(vac), 1e-6);
    EXPECT_NEAR(rig->v.calibdevk[0], thz, 1e-3); // the instrument asked in "thz"
    // The box switches the unit and the instrument's word.
    w->unitBox->setCurrentText(QString::fromUtf8("cm\u207B\u00B9"));
    // Setting the text from code does not send textActivated, which Qt keeps for a choice by the
    // user, so the signal is sent by hand.
    emit w->unitBox->textActivated(w->unitBox->currentText());
    EXPECT_EQ(rig->v.calunits, "cm\u207B\u00B9");
    EXPECT_EQ(w->devcalunits, "num");
}

TEST_F(CalWindow, LargeResidualSitsOnTheEdgeAndCountsInFull) {
    open();
    point(0.5, 0.02); // 20 pm, four times the residual panel's half range
    const double r = rig->v.calibr[0];
    // The test only means something if the residual lies outside the panel.
    ASSERT_GT(r, rig->v.residrange);
    QCPGraph* lower = w->canvas->lowerMarkers();
    ASSERT_EQ(lower->dataCount(), 1);
    // Only the drawn value is held at the edge; calibr keeps the true residual, and the upper plot
    // shows the known wavelength unchanged.
    EXPECT_DOUBLE_EQ(lower->data()->at(0)->value, rig->v.residrange);
    EXPECT_DOUBLE_EQ(w->canvas->upperMarkers()->data()->at(0)->value, rig->v.calibk[0]);
    point(0.8, -0.02);
    EXPECT_DOUBLE_EQ(lower->data()->at(1)->value, -rig->v.residrange);
    // The sum uses the full residuals. Two of about 0.02 nm give roughly 0.0008, whereas the drawn
    // values of 0.005 would give only 0.00005.
    const double sum = r * r + rig->v.calibr[1] * rig->v.calibr[1];
    EXPECT_EQ(w->residRow->editOld->text(), QString::fromStdString(calprintf("%g", sum)));
}

TEST_F(CalWindow, AdoptingStoresAndWritesTheReport) {
    open();
    for (double f : {0.1, 0.4, 0.7, 0.9})
        point(f, 0.001);
    w->okButton->click();
    ASSERT_TRUE(w->verifying());
    // Copies of the candidate and the points, because adopting ends the calibration and they are
    // still needed to check the instrument and the report.
    const Candidate cand = w->candidate;
    const auto points = rig->v.calibc;
    const auto rows = rig->v.calibrows;
    const auto known = rig->v.calibk;
    w->verify->okbutton->click();
    EXPECT_FALSE(rig->v.calibrating);
    for (std::size_t i = 0; i < 4; ++i) {
        // In the record the coefficients must match exactly; from the emulator they come back as
        // text, so a small relative tolerance is allowed there.
        EXPECT_EQ(rig->v.qcal[i], cand.newcalib[i]);
        EXPECT_EQ(rig->v.scal[i], cand.newcalibs[i]);
    }
    const auto back = storedList(rig->emu, "qcal");
    const auto backS = storedList(rig->emu, "scal");
    ASSERT_EQ(back.size(), 4u);
    ASSERT_EQ(backS.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(back[i], cand.newcalib[i], std::fabs(cand.newcalib[i]) * 1e-9);
        EXPECT_NEAR(backS[i], cand.newcalibs[i], std::fabs(cand.newcalibs[i]) * 1e-9);
    }
    const QStringList files = QDir(dir.path()).entryList({"wmcal_*.csv"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].startsWith(QString::fromStdString("wmcal_" + rig->v.serial + "_")));
    const auto lines = fileLines(dir.filePath(files[0]).toStdString());
    // One heading, four points, two empty lines, the coefficient title, an empty line, the
    // coefficients, an empty line, the temperature, an empty line, the range title and the range
    // make 15. The indices below depend on this layout.
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[0], "Column, Row, Known (air), Measured (air) , Measured (nm vac)");
    for (std::size_t i = 0; i < 4; ++i) {
        double c, r, k, m, mu;
        ASSERT_EQ(std::sscanf(lines[1 + i].c_str(), "%lf,%lf, %lf,%lf,%lf", &c, &r, &k, &m, &mu), 5)
            << lines[1 + i];
        EXPECT_NEAR(c, points[i], 1e-6);
        EXPECT_NEAR(r, rows[i], 1e-6);
        EXPECT_NEAR(k, known[i], 1e-6);
        // The measured column has to come from the adopted scale, not from the one in force when
        // the points were entered.
        EXPECT_NEAR(m, newscalex(cand.newcalib, points[i]), 1e-6);
    }
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], "Coefficients");
    EXPECT_EQ(lines[8], "");
    EXPECT_EQ(lines[9].back(), ',');
    double c[4];
    ASSERT_EQ(std::sscanf(lines[9].c_str(), "%le,%le,%le,%le,", &c[0], &c[1], &c[2], &c[3]), 4);
    // The report gives nine significant digits, which rounds by at most 5e-9 of the value, so 1e-8
    // is wide enough.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(c[i], cand.newcalib[i], std::fabs(cand.newcalib[i]) * 1e-8);
    EXPECT_EQ(lines[10], "");
    EXPECT_EQ(lines[11].rfind("Calib temp,", 0), 0u);
    EXPECT_EQ(lines[13], "Min, max wavelengths");
}

TEST_F(CalWindow, ReportThatCannotBeWrittenKeepsTheWindowOpen) {
    open();
    // The folder does not exist and is not created, so the report fails after the instrument has
    // already been written.
    w->reportDir = dir.filePath("missing/folder").toStdString();
    for (double f : {0.1, 0.4, 0.7, 0.9})
        point(f, 0.001);
    w->okButton->click();
    const Candidate cand = w->candidate;
    StreamCapture out;
    w->verify->okbutton->click();
    EXPECT_TRUE(out.has("Unable to create calibration file")) << out.text();
    // The calibration stays open with its points, so the user does not lose them because of a bad
    // folder.
    EXPECT_TRUE(rig->v.calibrating);
    EXPECT_EQ(rig->v.calibc.size(), 4u);
    QApplication::processEvents();
    EXPECT_FALSE(w.isNull());
    const auto back = storedList(rig->emu, "qcal");
    ASSERT_EQ(back.size(), 4u);
    EXPECT_NEAR(back[0], cand.newcalib[0], std::fabs(cand.newcalib[0]) * 1e-9);
    // Cancelling now keeps what the instrument holds.
    w->AbortCal();
    // After this partial success the opening scale is no longer the one to return to: putting it
    // back would leave the program and the instrument on different scales.
    EXPECT_EQ(rig->v.qcal[0], cand.newcalib[0]);
}

TEST_F(CalWindow, FactoryResetAskedAndAcknowledged) {
    open();
    const auto factory = qcal();
    // A calibration of our own in the instrument and in force.
    std::vector<double> mine = factory;
    // Moved by 0.05 nm, far more than the tolerance used below, so the return of the factory value
    // cannot be mistaken for the test's own.
    mine[0] += 0.05;
    rig->wm.set_get("qcal," + wmproto::formatReal(mine[0]) + "," + wmproto::formatReal(mine[1]) +
                        "," + wmproto::formatReal(mine[2]) + "," + wmproto::formatReal(mine[3]),
                    false);
    rig->v.qcal = mine;
    int asked = 0;
    // Takes the place of the question to the user. The counter makes the first answer a refusal
    // and the second a consent, and shows that each click asks exactly once.
    w->askFactoryReset = [&] { return ++asked == 2; }; // Cancel, then Yes
    {
        StreamCapture out;
        w->factoryButton->click();
        EXPECT_TRUE(out.has("factory reset cancelled"));
        EXPECT_TRUE(rig->v.calibrating);
        EXPECT_EQ(storedList(rig->emu, "qcal"), mine);
    }
    w->factoryButton->click();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(rig->v.calibrating);
    const auto back = storedList(rig->emu, "qcal");
    ASSERT_EQ(back.size(), 4u);
    EXPECT_NEAR(back[0], factory[0], 1e-9);
    // The program measures with the instrument's factory scale again.
    EXPECT_EQ(rig->v.qcal, back);
}

TEST_F(CalWindow, SimulatedLineMovesAfterEachPoint) {
    open();
    rig->v.simulate = 780.0;
    // Replaces the source of random numbers, so that the next simulated line can be predicted. A
    // value of 0.25 means a quarter of the way up the range: from 770 to 790 nm that would be 775
    // nm.
    w->uniform = [] { return 0.25; };
    point(0.5);
    const double expected = rig->v.minlambda + 0.25 * (rig->v.maxlambda - rig->v.minlambda);
    EXPECT_DOUBLE_EQ(rig->v.simulate, expected);
    w->uniform = [] { return 0.75; };
    // Undo moves the line as well. The different fraction makes sure that the new value comes from
    // this click and not from the point before.
    w->undoButton->click();
    EXPECT_DOUBLE_EQ(rig->v.simulate,
                     rig->v.minlambda + 0.75 * (rig->v.maxlambda - rig->v.minlambda));
}

} // namespace
