// Readout and status members of the measurement widget.
#include "core/wmv.h"
#include "core/wmvreading.h"
#include "device/errors.h"
#include "device/wavemeter.h"
#include "measure/cycle.h"
#include "measure/displaystep.h"
#include "measure/measureloop.h"
#include "measure/readout.h"
#include "measure/wavestr.h"
#include "measureui/plotcanvas.h"
#include "measureui/stretchedlabel.h"
#include "measureui/wmwidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>

#include <algorithm>
#include <iostream>

namespace {

std::string colour(const Wmv& wmv, const std::string& key) {
    const auto it = wmv.wmcolours.find(key);
    return it == wmv.wmcolours.end() ? std::string("#000000") : it->second;
}

} // namespace

void WmWidget::WmRateUpdate() {
    if (const auto rate = displaystep::rateUpdate(wmv_, cycle_->now())) {
        screen_.statText = QString::fromStdString(*rate);
        screenChanged();
    }
}

void WmWidget::WmProfile_DisplayWave() {
    WmProfile_DisplayWave(makeReading(wmv_));
}

void WmWidget::WmProfile_DisplayWave(const Reading& r) {
    if (measurementHalted(r.reason)) {
        screen_.statText = QString::fromUtf8(kHaltedRateText);
        screen_.statStyle = QString::fromStdString(statusStyle(kHaltedColour));
    }
    showWave(readout_.show(wmv_, r));
}

void WmWidget::showWave(const WaveStr& ws) {
    screen_.readout = QString::fromStdString(ws.readout);
    screen_.title = QString::fromStdString(ws.title);
    screen_.width = QString::fromStdString(ws.width);
    screen_.widthTitle = QString::fromStdString(ws.widthTitle);
    screenChanged();
    lcdText_ = ws.lcd;
}

void WmWidget::WmProfile_StatusColour() {
    const std::string key =
        statusColourKey(wmv_.ultrafast, wmv_.ref_good, wmv_.peak_good, wmv_.saturated);
    screen_.statStyle = QString::fromStdString(statusStyle(colour(wmv_, key)));
    if (wmv_.ref_good)
        screen_.statText = QString::fromStdString(refCorrectText(wmv_.refcorrect, wmv_.qcal));
    const std::string tkey = tempColourKey(wmv_.calibtemp, wmv_.temp1avg, wmv_.temp_fault);
    screen_.tempStyle = QString::fromStdString(statusStyle(colour(wmv_, tkey)));
    // A sensor's fault, and its end, show at once, not at the strip's next
    // turn.
    if (wmv_.temp_fault != shownTempFault_ || wmv_.press_fault != shownPressFault_)
        WmProfile_StatusBar();
    screenChanged();
}

namespace {

// Sets a widget property only when it changes: a repeated style sheet still
// re-polishes the widget, and a repeated title or text still asks for a new
// layout.
template <typename W, typename Get, typename Set>
void applyChanged(W* widget, std::optional<QString>& value, Get get, Set set) {
    if (!value) return;
    if (widget && (widget->*get)() != *value) (widget->*set)(*value);
    value.reset();
}

} // namespace

void WmWidget::screenChanged() {
    screenDirty_ = true;
    // Inside a timer tick the screen follows at most at the refresh rate
    // (timerEvent shows it); any other caller sees its change at once.
    if (!loop_->inTick() || showNow_) showScreen();
}

void WmWidget::showScreen() {
    screenDirty_ = false;
    lastShown_ = cycle_->now();
    if (plotPending_) {
        plotPending_ = false;
        if (canvas_) canvas_->updatePlot(wmv_.y);
    }
    applyChanged(readoutLabel, screen_.readout, &QLabel::text, &QLabel::setText);
    applyChanged(readoutGroup, screen_.title, &QGroupBox::title, &QGroupBox::setTitle);
    applyChanged(widthLabel, screen_.width, &QLabel::text, &QLabel::setText);
    applyChanged(widthGroup, screen_.widthTitle, &QGroupBox::title, &QGroupBox::setTitle);
    applyChanged(statgood, screen_.statStyle, &QWidget::styleSheet, &QWidget::setStyleSheet);
    applyChanged(statgood, screen_.statText, &QLabel::text, &QLabel::setText);
    applyChanged(statT, screen_.tempStyle, &QWidget::styleSheet, &QWidget::setStyleSheet);
}

bool WmWidget::screenDue(double now) const {
    return screenDirty_ && (now - lastShown_ >= kScreenFrame || now < lastShown_);
}

void WmWidget::WmProfile_StatusBar() {
    shownTempFault_ = wmv_.temp_fault;
    shownPressFault_ = wmv_.press_fault;
    // The cycle reads the pressure twice a second and judges both sensors; a
    // faulty one shows no value.
    if (statT)
        statT->setText(QString::fromStdString(
            wmv_.temp_fault ? std::string("sensor fault") : strprintf("%.2f C", wmv_.t1longav)));
    if (statP)
        statP->setText(QString::fromStdString(
            wmv_.press_fault ? std::string("sensor fault") : strprintf("%.1f hPa", wmv_.press)));
}

void WmWidget::WmProfile_LCDupdate() {
    WmProfile_LCDupdate(lcdText_);
}

void WmWidget::WmProfile_LCDupdate(const std::string& text) {
    displaystep::lcdUpdate(wmv_, wm_, text);
}

void WmWidget::LCDchanged(int state) {
    wmv_.showlcd = state != 0;
    setBox(lcdBox, state);
    try {
        if (wmv_.showlcd) {
            wm_.lcd_clear_line(2);
        } else {
            wm_.lcd_clear_line(2);
            wm_.lcd_clear_line(3);
            wm_.lcd_clear_line(4);
            wm_.lcd_line(0, 2, wmv_.serial);
        }
    } catch (const LinkError& e) {
        std::cerr << "Front-panel display not updated: " << e.what() << std::endl;
    }
}

void WmWidget::DoUnits(const std::string& unit) {
    wmv_.units = unit;
    const auto it = std::find(wmv_.unitlist.begin(), wmv_.unitlist.end(), unit);
    if (it != wmv_.unitlist.end()) wmv_.unitidx = static_cast<int>(it - wmv_.unitlist.begin());
    if (wmv_.record) WmProfile_Record_Header();
    if (unitBox) {
        const QSignalBlocker block(unitBox);
        unitBox->setCurrentIndex(wmv_.unitidx);
    }
    initialisePlot();
    redrawReadout();
}

void WmWidget::redrawReadout() {
    // The readout follows a change of unit or width at once, also while
    // stopped; the value stays the last measurement's.
    const bool was = showNow_;
    showNow_ = true;
    showWave(readout_.again(wmv_));
    showNow_ = was;
}

void WmWidget::DoUnits(int unitidx) {
    if (unitidx < 0 || unitidx >= static_cast<int>(wmv_.unitlist.size())) return;
    DoUnits(wmv_.unitlist[static_cast<std::size_t>(unitidx)]);
}

void WmWidget::WaveUnits() {
    const int idx = nextIndex(wmv_.unitidx, static_cast<int>(wmv_.unitlist.size()));
    DoUnits(idx);
}

void WmWidget::WidthUncert() {
    wmv_.width_str = nextInList(wmv_.width_list, wmv_.width_str);
    redrawReadout();
}
