// Readout and status members of the measurement widget.
#include "core/wmv.h"
#include "device/errors.h"
#include "device/wavemeter.h"
#include "measure/cycle.h"
#include "measure/plotcanvas.h"
#include "measure/readout.h"
#include "measure/stretchedlabel.h"
#include "measure/wavestr.h"
#include "measure/wmwidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>

#include <algorithm>
#include <iostream>

namespace {

// A key missing from wmcolours gives black. The map is const here, so operator[], which would
// insert a missing key, cannot be used.
std::string colour(const Wmv& wmv, const std::string& key) {
    const auto it = wmv.wmcolours.find(key);
    return it == wmv.wmcolours.end() ? std::string("#000000") : it->second;
}

} // namespace

void WmWidget::WmRateUpdate() {
    // The label is refreshed on every tenth call: ratecount runs from 10 down to 0 and is then set
    // back. rateText gets the time since the looptime stored at the previous refresh, so it covers
    // ten calls, not one.
    wmv_.ratecount -= 1;
    if (wmv_.ratecount > 0) return;
    const double now = cycle_->now();
    if (statgood) statgood->setText(QString::fromStdString(rateText(now - wmv_.timecount)));
    wmv_.timecount = wmv_.looptime;
    wmv_.ratecount = 10;
}

void WmWidget::WmProfile_DisplayWave() {
    std::string c1 = colour(wmv_, "wavestr");
    std::string c2 = colour(wmv_, "lastdig");
    // Saturation overrides both colours, so the last digit no longer stands out from the rest.
    if (wmv_.saturated) c1 = c2 = colour(wmv_, "saturated");
    const WaveStr ws = makeWaveStr(wmv_, c1, c2);
    if (readoutLabel) readoutLabel->setText(QString::fromStdString(ws.readout));
    if (readoutGroup) readoutGroup->setTitle(QString::fromStdString(ws.title));
    if (widthLabel) widthLabel->setText(QString::fromStdString(ws.width));
    if (widthGroup) widthGroup->setTitle(QString::fromStdString(ws.widthTitle));
    // These results outlive the labels: WmProfile_Record writes waveval and waveUncertStr into the
    // data line, and WmProfile_LCDupdate() sends lcdText_. Both repeat the previous value if they
    // run before this method.
    wmv_.waveval = ws.value;
    wmv_.waveUncertStr = ws.width;
    lcdText_ = ws.lcd;
}

void WmWidget::WmProfile_StatusColour() {
    const std::string key =
        statusColourKey(wmv_.ultrafast, wmv_.ref_good, wmv_.peak_good, wmv_.saturated);
    if (statgood) {
        statgood->setStyleSheet(QString::fromStdString(statusStyle(colour(wmv_, key))));
        // Without a good reference the label keeps its previous text and only its colour changes.
        // WmRateUpdate writes to the same label.
        if (wmv_.ref_good)
            statgood->setText(QString::fromStdString(refCorrectText(wmv_.refcorrect, wmv_.qcal)));
    }
    if (statT) {
        const std::string tkey = tempColourKey(wmv_.calibtemp, wmv_.temp1avg);
        statT->setStyleSheet(QString::fromStdString(statusStyle(colour(wmv_, tkey))));
    }
}

void WmWidget::WmProfile_StatusBar() {
    // Stamped before the pressure is read, so a failed read also counts as a status update.
    wmv_.timelaststat = wmv_.looptime;
    if (statT) statT->setText(QString::fromStdString(strprintf("%.2f C", wmv_.t1longav)));
    try {
        // A reading of 100 hPa or less is not a pressure: keep the last good one.
        if (const auto p = wm_.pressure(); p && *p > 100.0) wmv_.press = *p;
    } catch (const LinkError& e) {
        std::cerr << "Failed to read pressure; error " << e.what() << std::endl;
    }
    if (statP) statP->setText(QString::fromStdString(strprintf("%.1f hPa", wmv_.press)));
}

void WmWidget::WmProfile_LCDupdate() {
    WmProfile_LCDupdate(lcdText_);
}

void WmWidget::WmProfile_LCDupdate(const std::string& text) {
    // Set before the link is used, so a LinkError still counts as an update of the display.
    wmv_.timelcd = wmv_.looptime;
    try {
        wm_.lcd_bigline(0, 3, lcdLineText(wmv_.units, text));
    } catch (const LinkError& e) {
        std::cerr << "Front-panel display not updated: " << e.what() << std::endl;
    }
}

void WmWidget::LCDchanged(int state) {
    // The setting and the box change before the link is used, so they hold even when the panel
    // cannot be reached.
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
    // Comes after units and unitidx are set, because recordColumns reads both to name the columns.
    if (wmv_.record) WmProfile_Record_Header();
    if (unitBox) {
        // setCurrentIndex emits a change signal; unblocked, a slot connected to it would run in
        // the middle of this change.
        const QSignalBlocker block(unitBox);
        unitBox->setCurrentIndex(wmv_.unitidx);
    }
    initialisePlot();
}

void WmWidget::DoUnits(int unitidx) {
    // Covers the -1 a combo box reports for no selection, and any index at all when unitlist is
    // empty, which WaveUnits relies on.
    if (unitidx < 0 || unitidx >= static_cast<int>(wmv_.unitlist.size())) return;
    DoUnits(wmv_.unitlist[static_cast<std::size_t>(unitidx)]);
}

void WmWidget::WaveUnits() {
    const int idx = nextIndex(wmv_.unitidx, static_cast<int>(wmv_.unitlist.size()));
    DoUnits(idx);
}

void WmWidget::WidthUncert() {
    // No header is written here: while recording, WmProfile_Record finds the new width name
    // through recordColumns and writes one before its next line.
    wmv_.width_str = nextInList(wmv_.width_list, wmv_.width_str);
    if (widthGroup) widthGroup->setTitle(QString::fromStdString(wmv_.width_str));
}
