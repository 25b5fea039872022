// WmCalWidget: the calibration procedure's handlers. Each reads the state
// record, calls the pure procedure (calfit.h, calpoint.h, calstore.h), prints
// its messages and shows the result.
#include "calibration/calwidget.h"

#include "analysis/numtext.h"
#include "analysis/scale.h"
#include "calibration/calcanvas.h"
#include "calibration/calpoint.h"
#include "calibration/calstore.h"
#include "calibration/calverify.h"
#include "calibration/coeffwidget.h"
#include "core/wmv.h"
#include "device/protocol.h"
#include "device/wavemeter.h"
#include "vekui/windowplace.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTextEdit>

#include <algorithm>
#include <iostream>
#include <numeric>

namespace {

void print(const std::vector<std::string>& lines) {
    for (const auto& l : lines)
        std::cout << l << "\n";
    std::cout << std::flush;
}

void assign(std::vector<double>& to, const Coeffs& c) {
    to.assign(c.begin(), c.end());
}

// The instrument's reply to a command, read with a limit of 40 bytes.
std::optional<std::string> askInstrument(Wavemeter& wm, const std::string& command) {
    try {
        return wm.robust_sendrecv(command + "\n", 40);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return std::nullopt;
    }
}

} // namespace

std::optional<DeviceReading> WmCalWidget::deviceReading() {
    const auto col = askInstrument(wm_, "wav,col");
    if (!col) return std::nullopt;
    const auto c = parseNumber(wmproto::strip(*col));
    if (!c) return std::nullopt;
    const auto wav = askInstrument(wm_, "wav," + devcalunits);
    if (!wav) return std::nullopt;
    const auto k = parseNumber(wmproto::strip(*wav));
    if (!k) return std::nullopt;
    return DeviceReading{*c, *k};
}

void WmCalWidget::Enter(const QString& text) {
    if (refusedWhileVerifying()) return;
    CalPoints p = calPointsOf(wmv_);
    const CycleResults cyc{wmv_.col2d,     wmv_.row2d,    wmv_.wavelength,
                           wmv_.peakwidth, wmv_.colstart, wmv_.ncols};
    const std::string unit = wmv_.calunits;
    const EnterResult r = enterPoint(
        p, text.toStdString(), cyc, unit, [this] { return deviceReading(); },
        [this, unit](double v) { return wm_.UnitsToRaw(v, unit); },
        [this, unit](double raw) { return wm_.RawToUnits(raw, unit); });
    print(r.messages);
    if (r.clearEntry) clearEntry();
    if (!r.recorded) return;
    setCalPoints(wmv_, p);
    calPlot();
    DoCalFit();
    drawSimulated();
}

void WmCalWidget::UnEnter() {
    if (refusedWhileVerifying()) return;
    CalPoints p = calPointsOf(wmv_);
    if (p.size() == 0) return;
    p.removeLast();
    setCalPoints(wmv_, p);
    calPlot();
    clearEntry();
    calWaveLine->setFocus();
    DoCalFit();
    drawSimulated();
}

bool WmCalWidget::refusedWhileVerifying() {
    // While verifying, the cycle reads with the candidate: a point taken now
    // would not be on the scale the others were measured with.
    if (!verifying()) return false;
    std::cout << "Finish the verification (OK or Cancel) before changing the points." << std::endl;
    return true;
}

void WmCalWidget::drawSimulated() {
    if (wmv_.simulate == 0) return;
    wmv_.simulate = wmv_.minlambda + uniform() * (wmv_.maxlambda - wmv_.minlambda);
}

void WmCalWidget::calPlot() {
    if (canvas) canvas->calPlot();
}

void WmCalWidget::DoUnits(const std::string& name) {
    wmv_.calunits = name;
    devcalunits = devCalUnits(name, wmv_.unitlist, wmv_.devunitlist);
}

void WmCalWidget::DoCalFit() {
    const CalPoints p = calPointsOf(wmv_);
    // Without a fit of degree one or more the candidate starts from the scale
    // the points were measured with (a single point shifts its offset).
    if (p.size() <= 1) candidate = Candidate{calibsave, calibssave};
    const CalFitResult r = ::DoCalFit(p, wmv_.ncols, calibsave, calibssave, candidate);
    order = r.order;
    print(r.messages);
    if (p.size() == 0) {
        CoeffStringUpdate(candidate.newcalib);
        showResiduals();
    } else if (p.size() == 1) {
        coeffRows[0]->setNew(candidate.newcalib[0]);
    } else if (r.fitted) {
        CoeffStringUpdate(candidate.newcalib);
        showResiduals();
    }
}

bool WmCalWidget::DoPolyFit(int degree) {
    const CalPoints p = calPointsOf(wmv_);
    const auto fit = ::DoPolyFit(p, degree, calibsave, calibssave);
    if (!fit) {
        std::cout << "Calibration: unable to fit" << std::endl;
        return false;
    }
    candidate = *fit;
    CoeffStringUpdate(candidate.newcalib);
    showResiduals();
    return true;
}

void WmCalWidget::CoeffStringUpdate(const Coeffs& c) {
    for (std::size_t i = 0; i < 4; ++i)
        coeffRows[i]->setNew(c[i]);
}

void WmCalWidget::showResiduals() {
    const ResidSums s = residSums(calPointsOf(wmv_), candidate.newcalib);
    residRow->editOld->setText(QString::fromStdString(calprintf("%g", s.oldsum)));
    residRow->editNew->setText(QString::fromStdString(calprintf("%g", s.newsum)));
}

void WmCalWidget::OKCal() {
    const CalPoints p = calPointsOf(wmv_);
    const int n = static_cast<int>(p.size());
    if (n == 0) return;
    leaveVerification();
    maxorder = std::min(3, n - 1);
    calibsave = coeffsOf(wmv_.qcal);
    calibssave = coeffsOf(wmv_.scal);
    baselineSaved = baselineOf(wmv_);
    baselineReset = false;
    saveorder = order;

    const double width = std::accumulate(p.calibpkwidth.begin(), p.calibpkwidth.end(), 0.0) / n;
    const auto reply = askInstrument(wm_, calprintf("set,peakwidth,%f", width));
    if (reply && reply->find("OK") != std::string::npos) wmv_.orvwidth = width;

    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QFont f = dialog->font();
    f.setPixelSize(wmv_.fontsize + 2);
    dialog->setFont(f);
    verify = std::make_unique<CalibVerify>(dialog, candidate.newcalib, maxorder, wmv_.orderlist);
    verifyDialog = dialog;
    connect(verify->okbutton, &QPushButton::clicked, this, [this] { SetCal(); });
    connect(verify->exitbutton, &QPushButton::clicked, this, [this] { NonVerify(); });
    connect(verify->orderBox, &QComboBox::textActivated, this,
            [this](const QString& t) { ChangeOrder(t.toStdString()); });
    // Closed from its title bar (or Escape): declined, so that neither the
    // candidate nor its baseline stays in force.
    connect(dialog, &QDialog::rejected, this, [this] {
        if (!closingVerify_) NonVerify();
    });
    // 100 pixels left of this window, top edges aligned, but on the screen:
    // beside a window at the screen's left edge it would open cut off.
    const QRect frame = frameGeometry();
    const QRect avail = screen() ? screen()->availableGeometry() : QRect();
    dialog->move(keptOnScreen(avail, QPoint(frame.x() - 100, frame.y()), dialog->size()));
    dialog->setModal(false);
    dialog->show();

    // CheckOrder on the candidate as it stands; the recommended order then
    // becomes the live scale (showCandidateLive).
    CheckInputs in;
    in.candidate = candidate.newcalib;
    in.colstart = wmv_.colstart;
    in.ncols = wmv_.ncols;
    in.maxorder = maxorder;
    in.sensorwidth = wmv_.sensorwidth;
    in.pixelsize = wmv_.pixelsize;
    in.focal = wmv_.focal;
    in.grating = wmv_.grating;
    const CheckResult chk = CheckOrder(p, in);
    minlam = chk.minlam;
    maxlam = chk.maxlam;
    verifyWarnings_ = chk.text;
    ChangeOrder(wmv_.orderlist[static_cast<std::size_t>(chk.recommended)]);
}

void WmCalWidget::ChangeOrder(const std::string& entry) {
    const auto it = std::find(wmv_.orderlist.begin(), wmv_.orderlist.end(), entry);
    if (it == wmv_.orderlist.end()) return;
    order = std::min(static_cast<int>(it - wmv_.orderlist.begin()), maxorder);
    if (verify) {
        const QSignalBlocker block(verify->orderBox);
        verify->orderBox->setCurrentIndex(order);
    }
    DoPolyFit(order);
    if (verifying()) showCandidateLive();
}

void WmCalWidget::showCandidateLive() {
    // What the cycle shows now is what the adopted scale will give: the
    // candidate, with the baseline that adopting it stores (SetCal).
    assign(wmv_.qcal, candidate.newcalib);
    assign(wmv_.scal, candidate.newcalibs);
    const bool fit = order >= 1;
    if (fit && !baselineReset) {
        resetBaseline(wmv_);
        baselineReset = true;
    } else if (!fit && baselineReset) {
        restoreBaseline(wmv_, baselineSaved);
        baselineReset = false;
    }
    if (!verify) return;
    CheckInputs in;
    in.candidate = candidate.newcalib;
    in.colstart = wmv_.colstart;
    in.ncols = wmv_.ncols;
    in.maxorder = maxorder;
    in.sensorwidth = wmv_.sensorwidth;
    in.pixelsize = wmv_.pixelsize;
    in.focal = wmv_.focal;
    in.grating = wmv_.grating;
    const CheckResult range = CheckOrder(calPointsOf(wmv_), in);
    std::string text = verifySummary(calPointsOf(wmv_), candidate.newcalib,
                                     wmv_.orderlist[static_cast<std::size_t>(order)], !fit, range);
    if (!verifyWarnings_.empty()) text += "\n\n" + verifyWarnings_;
    verify->linesout->setPlainText(QString::fromStdString(text));
}

void WmCalWidget::restoreLive() {
    assign(wmv_.qcal, calibsave);
    assign(wmv_.scal, calibssave);
    if (baselineReset) restoreBaseline(wmv_, baselineSaved);
    baselineReset = false;
}

void WmCalWidget::SetCal() {
    // The range of the scale adopted (the order may have changed since the
    // verification opened).
    const double a = newscalex(candidate.newcalib, wmv_.colstart + wmv_.ncols);
    const double b = newscalex(candidate.newcalib, wmv_.colstart);
    minlam = std::min(a, b);
    maxlam = std::max(a, b);
    wmv_.minlambda = minlam;
    wmv_.maxlambda = maxlam;
    // The scale and baseline in force while verifying are the ones stored.
    const bool fit = order >= 1;
    if (verifying()) {
        showCandidateLive();
    } else {
        assign(wmv_.qcal, candidate.newcalib);
        assign(wmv_.scal, candidate.newcalibs);
        if (fit) resetBaseline(wmv_);
    }
    baselineReset = false;
    closeVerification();
    storeAndQuit(fit ? CalStoreKind::fit : CalStoreKind::shift);
}

void WmCalWidget::NonVerify() {
    restoreLive();
    order = saveorder;
    DoPolyFit(order);
    CoeffStringUpdate(calibsave);
    closeVerification();
}

void WmCalWidget::leaveVerification() {
    if (verifying()) restoreLive();
    closeVerification();
}

void WmCalWidget::closeVerification() {
    if (closingVerify_) return;
    closingVerify_ = true;
    if (verifyDialog) verifyDialog->close(); // deletes itself
    verifyDialog = nullptr;
    verify.reset();
    closingVerify_ = false;
}

void WmCalWidget::WmCalShift() {
    if (wmv_.calibc.empty()) return;
    leaveVerification();
    // The shift is the mean residual of all points on the scale they were
    // measured with (one point: its own), never a fit's offset put onto the
    // old scale's slope and curvature.
    const auto shift = meanResidual(calPointsOf(wmv_));
    if (!shift) {
        std::cout << "Calibration: unable to fit" << std::endl;
        return;
    }
    const Coeffs q = coeffsOf(wmv_.qcal);
    std::cout << calprintf("1point qcal; old, new:  %.10g %.10g", q[0], q[0] + *shift) << std::endl;
    const ShiftResult r = ::WmCalShift(q, coeffsOf(wmv_.scal), *shift);
    std::cout << calprintf("Shift of %.3fnm ", r.shift) << std::endl;
    candidate = Candidate{r.qcal, r.scal};
    assign(wmv_.qcal, r.qcal);
    assign(wmv_.scal, r.scal);
    wmv_.minlambda = scalex(wmv_.qcal, wmv_.colstart + wmv_.ncols);
    wmv_.maxlambda = scalex(wmv_.qcal, wmv_.colstart);
    std::cout << calprintf("Wavelength range %.1f to %.1fnm, difference %.1fnm", wmv_.minlambda,
                           wmv_.maxlambda, wmv_.maxlambda - wmv_.minlambda)
              << std::endl;
    storeAndQuit(CalStoreKind::shift);
}

void WmCalWidget::storeAndQuit(CalStoreKind kind) {
    const CalPoints p = calPointsOf(wmv_);
    const std::string err = storeCal(wm_, wmv_, p, candidate.newcalib, reportDir, kind);
    if (!err.empty()) {
        // The calibration is stored in the instrument; the window stays open
        // with its points, and the stored scale is the one to return to. The
        // points' measured values and residuals become those on that scale,
        // so that a further shift or fit starts from it.
        std::cout << err << std::endl;
        std::cerr << err << std::endl;
        CalPoints q = p;
        for (std::size_t i = 0; i < q.size(); ++i) {
            q.calibo[i] = kind == CalStoreKind::shift ? q.calibo[i] + (wmv_.qcal[0] - calibsave[0])
                                                      : scalex(wmv_.qcal, q.calibm[i]);
            q.calibr[i] = q.calibk[i] - q.calibo[i];
        }
        setCalPoints(wmv_, q);
        calibsave = coeffsOf(wmv_.qcal);
        calibssave = coeffsOf(wmv_.scal);
        baselineSaved = baselineOf(wmv_);
        return;
    }
    QuitCal();
}

void WmCalWidget::FactoryReset() {
    const bool yes =
        askFactoryReset
            ? askFactoryReset()
            : QMessageBox::question(
                  this, QStringLiteral("Reset"),
                  QStringLiteral("<font color=#001043><b><center>Reset calibration to factory "
                                 "values?"),
                  QMessageBox::Yes | QMessageBox::Cancel) == QMessageBox::Yes;
    if (!yes) {
        std::cout << "factory reset cancelled" << std::endl;
        return;
    }
    const auto reply = askInstrument(wm_, "eep,calreset");
    if (!reply || reply->find("OK") == std::string::npos) return;
    // The program measures with the instrument's factory scale from now on.
    closeVerification();
    reloadCalibration(wm_, wmv_);
    QuitCal();
}

void WmCalWidget::AbortCal() {
    if (verifying()) restoreLive();
    closeVerification();
    assign(wmv_.qcal, calibsave);
    assign(wmv_.scal, calibssave);
    QuitCal();
}

void WmCalWidget::QuitCal() {
    closeVerification();
    setCalPoints(wmv_, CalPoints{});
    wmv_.calibrating = false;
    wmv_.done_calib = true;
    wmv_.pksOK = false;
    ended_ = true;
    close();
}
