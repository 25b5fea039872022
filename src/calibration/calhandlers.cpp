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

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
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
    const QRect frame = frameGeometry();
    dialog->move(frame.x() - 100, frame.y());
    dialog->setModal(false);
    dialog->show();

    // CheckOrder: the candidate becomes the live scale while the dialog is open.
    assign(wmv_.qcal, candidate.newcalib);
    assign(wmv_.scal, candidate.newcalibs);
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
    verify->linesout->setPlainText(QString::fromStdString(chk.text));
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
    assign(wmv_.qcal, candidate.newcalib);
    assign(wmv_.scal, candidate.newcalibs);
    closeVerification();
    storeAndQuit();
}

void WmCalWidget::NonVerify() {
    assign(wmv_.qcal, calibsave);
    assign(wmv_.scal, calibssave);
    order = saveorder;
    DoPolyFit(order);
    CoeffStringUpdate(calibsave);
    closeVerification();
}

void WmCalWidget::leaveVerification() {
    if (verifying()) {
        assign(wmv_.qcal, calibsave);
        assign(wmv_.scal, calibssave);
    }
    closeVerification();
}

void WmCalWidget::closeVerification() {
    if (verifyDialog) verifyDialog->close(); // deletes itself
    verifyDialog = nullptr;
    verify.reset();
}

void WmCalWidget::WmCalShift() {
    if (wmv_.calibc.empty()) return;
    leaveVerification();
    const Coeffs q = coeffsOf(wmv_.qcal);
    std::cout << calprintf("1point qcal; old, new:  %.10g %.10g", q[0], candidate.newcalib[0])
              << std::endl;
    const ShiftResult r = ::WmCalShift(q, coeffsOf(wmv_.scal), candidate.newcalib);
    std::cout << calprintf("Shift of %.3fnm ", r.shift) << std::endl;
    assign(wmv_.qcal, r.qcal);
    assign(wmv_.scal, r.scal);
    wmv_.minlambda = scalex(wmv_.qcal, wmv_.colstart + wmv_.ncols);
    wmv_.maxlambda = scalex(wmv_.qcal, wmv_.colstart);
    std::cout << calprintf("Wavelength range %.1f to %.1fnm, difference %.1fnm", wmv_.minlambda,
                           wmv_.maxlambda, wmv_.maxlambda - wmv_.minlambda)
              << std::endl;
    storeAndQuit();
}

void WmCalWidget::storeAndQuit() {
    const std::string err = SaveCal(wm_, wmv_, calPointsOf(wmv_), candidate.newcalib, reportDir);
    if (!err.empty()) {
        // The calibration is stored in the instrument; the window stays open
        // with its points, and the stored scale is the one to return to.
        std::cout << err << std::endl;
        std::cerr << err << std::endl;
        calibsave = coeffsOf(wmv_.qcal);
        calibssave = coeffsOf(wmv_.scal);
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
