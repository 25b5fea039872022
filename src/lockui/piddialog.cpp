/*
 * Builds the lock dialog and runs its handlers, which pass values between line edits, two PID
 * records and the instrument. An edit is parsed, limited and converted by store(), then read back
 * through shownValue(), so the field ends up showing what the record holds. Setpoint and gain of
 * the software column are converted both ways, and the last typed numbers are remembered so that
 * rounding does not alter them on screen. The enable handlers keep the two loops exclusive and
 * block signals while they set each other's boxes. The records belong to the shared state wmv_, so
 * that state and the wavemeter must outlive the dialog.
 */
#include "lockui/piddialog.h"

#include "core/wmv.h"
#include "core/wmvair.h"
#include "core/wmvreading.h"
#include "device/errors.h"
#include "device/protocol.h"
#include "device/wavemeter.h"
#include "lock/lockunits.h"
#include "lock/pid.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace {

// Rows 0 and 1 hold the headings and the copy arrows. The nine parameter rows take 2 to 10, and
// row 11 stays free to stretch, so another parameter row means moving the rows below.
constexpr int kFirstRow = 2;               // grid row of "Output (V)"
constexpr int kEnableRow = 12;             // grid row of the enable boxes
constexpr int kStatusRow = 13;             // grid row of the lock's status line
constexpr int kUnitPollMs = 250;           // how often the display unit is looked at
constexpr int kFirmwareWithDevicePid = 84; // 0.5.4

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

int rowIndex(PidRow row) {
    return static_cast<int>(row);
}

// NaN and infinity fail here as well as zero and negative numbers, so a setpoint of 0 counts as
// "none yet" wherever this test is used.
bool positive(double v) {
    return std::isfinite(v) && v > 0.0;
}

// The program's column converts these two rows to and from the display unit.
bool inDisplayUnit(PidRow row, PidDialog::Column c) {
    return c == PidDialog::Software && (row == PidRow::Setpoint || row == PidRow::Gain);
}

} // namespace

PidDialog::PidDialog(Wmv& wmv, Wavemeter& wm, QWidget* parent)
    : QDialog(parent), wmv_(wmv), wm_(wm) {
    // Closing destroys the dialog, so it has to be created with new and no pointer to it may be
    // used after close().
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    QFont f = QApplication::font();
    // QFontInfo reports the size really in use. QFont::pixelSize() would give -1 for a font set in
    // points, and the sum would be useless.
    f.setPixelSize(QFontInfo(f).pixelSize() + 2);
    setFont(f);
    resize(350, 320);
    setWindowTitle(QStringLiteral("PID configuration"));

    auto* grid = new QGridLayout(this);
    auto* soft = new QLabel(QStringLiteral("VekWave"), this);
    auto* dev = new QLabel(QStringLiteral("Device"), this);
    grid->addWidget(soft, 0, 1, Qt::AlignCenter);
    grid->addWidget(dev, 0, 2, Qt::AlignCenter);

    grid->addWidget(new QLabel(QStringLiteral("Copy parameters"), this), 1, 0);
    copyRight_ = new QToolButton(this);
    copyRight_->setArrowType(Qt::RightArrow);
    // Without a focus policy a click on the arrow leaves the focus in the field being edited, so
    // it does not finish that edit. The copy works from the records, not from half-typed text.
    copyRight_->setFocusPolicy(Qt::NoFocus);
    copyRight_->setToolTip(QStringLiteral("Copy to device"));
    copyLeft_ = new QToolButton(this);
    copyLeft_->setArrowType(Qt::LeftArrow);
    copyLeft_->setFocusPolicy(Qt::NoFocus);
    copyLeft_->setToolTip(QStringLiteral("Copy to VekWave"));
    grid->addWidget(copyRight_, 1, 1, Qt::AlignCenter);
    grid->addWidget(copyLeft_, 1, 2, Qt::AlignCenter);
    connect(copyRight_, &QToolButton::clicked, this, [this] { copyToDevice(); });
    connect(copyLeft_, &QToolButton::clicked, this, [this] { copyToSoftware(); });

    // Wide enough for a setpoint in full (17 significant digits).
    const int width =
        std::max(fontMetrics().horizontalAdvance(QStringLiteral(".......0.001.......")),
                 fontMetrics().horizontalAdvance(QStringLiteral("-00000.000000000000")));
    for (const PidRowInfo& info : pidRows()) {
        const int r = rowIndex(info.row);
        grid->addWidget(new QLabel(QString::fromUtf8(info.label), this), kFirstRow + r, 0);
        for (Column c : {Software, Device}) {
            auto* e = new QLineEdit(this);
            e->setAlignment(Qt::AlignRight);
            e->setFixedWidth(width);
            // The column travels with the widget as a property, and the editingFinished handler
            // reads it back to tell rowEdited() which record to change.
            e->setProperty("pidColumn", static_cast<int>(c));
            fields_[static_cast<std::size_t>(r)][c] = e;
            grid->addWidget(e, kFirstRow + r, 1 + c);
            const PidRow row = info.row;
            connect(e, &QLineEdit::editingFinished, this, [this, e, row] {
                rowEdited(row, static_cast<Column>(e->property("pidColumn").toInt()));
            });
        }
    }

    set_ = new QPushButton(QStringLiteral("&Set"), this);
    set_->setFocusPolicy(Qt::NoFocus);
    set_->setAutoDefault(false); // Enter in a field never presses it
    set_->setStatusTip(QStringLiteral("Setpoints from the present wavelength"));
    grid->addWidget(set_, kFirstRow + rowIndex(PidRow::Setpoint), 4);
    connect(set_, &QPushButton::clicked, this, [this] { pid_pushSet(); });

    units_ = new QComboBox(this);
    QFont uf = font();
    uf.setPointSize(8);
    units_->setFont(uf);
    for (const auto& u : displayUnits())
        units_->addItem(qs(u));
    units_->setStatusTip(QStringLiteral("Unit of the device's setpoint"));
    grid->addWidget(units_, kFirstRow + rowIndex(PidRow::Gain), 4);
    showDeviceUnit();
    // activated fires only for a choice by the user, so showDeviceUnit() can set the index without
    // sending a command. Picking the unit already shown sends it again.
    connect(units_, qOverload<int>(&QComboBox::activated), this,
            [this](int i) { DoPidUnits(units_->itemText(i)); });

    grid->addWidget(new QLabel(QStringLiteral("PID enable"), this), kEnableRow, 0);
    pidon_ = new QCheckBox(this);
    pidon_->setStatusTip(QStringLiteral("vekwave PID"));
    grid->addWidget(pidon_, kEnableRow, 1, Qt::AlignCenter);
    // stateChanged fires for changes made by code too, which is why each setChecked() in the
    // handlers sits under a QSignalBlocker.
    connect(pidon_, &QCheckBox::stateChanged, this, [this](int s) { pid_enable(s); });
    // With older firmware the box is never made and pidorvon_ stays null, so code that touches it
    // must test it first.
    if (wmv_.wmversion >= kFirmwareWithDevicePid) {
        pidorvon_ = new QCheckBox(this);
        pidorvon_->setObjectName(QStringLiteral("pidorvon"));
        pidorvon_->setStatusTip(QStringLiteral("PID on device"));
        grid->addWidget(pidorvon_, kEnableRow, 2, Qt::AlignCenter);
        connect(pidorvon_, &QCheckBox::stateChanged, this, [this](int s) { piddev_enable(s); });
    }
    exit_ = new QPushButton(QStringLiteral("E&xit"), this);
    exit_->setFocusPolicy(Qt::NoFocus);
    exit_->setAutoDefault(false);
    grid->addWidget(exit_, kEnableRow, 4);
    connect(exit_, &QPushButton::clicked, this, [this] { pidaccept(); });
    grid->setRowStretch(11, 1);
    grid->setColumnMinimumWidth(3, 8);

    status_ = new QLabel(this);
    status_->setWordWrap(true);
    // Room for two lines from the start: the dialog never has to grow for it.
    status_->setMinimumHeight(2 * status_->fontMetrics().lineSpacing() + 4);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(status_, kStatusRow, 0, 1, 5);

    // Set before the columns are filled, so the first timer tick finds no difference and does not
    // redraw the fields.
    shownUnits_ = wmv_.units;
    showColumn(Software);
    showColumn(Device);
    // The display unit is a plain string in the state record, so a change is found by polling. The
    // timer is a child of the dialog and stops with it.
    auto* unitTimer = new QTimer(this);
    connect(unitTimer, &QTimer::timeout, this, [this] { followDisplayUnit(); });
    unitTimer->start(kUnitPollMs);

    // Published last, when every field and label exists, because whoever finds the dialog through
    // wmv may write to its widgets at once.
    wmv_.pidui = this;
}

// Both records are reached through pointers in the state, so this const method can hand out a
// writable reference. Both pointers must be set before the constructor fills the columns.
PID& PidDialog::record(Column c) const {
    return c == Software ? *wmv_.pid : *wmv_.pidorv;
}

QLineEdit* PidDialog::field(PidRow row, Column c) const {
    return fields_[static_cast<std::size_t>(rowIndex(row))][c];
}

// The slope between wavelength and a unit such as frequency depends on where it is taken, so a
// gain needs a wavelength to be converted at. The setpoint is already in the loop's unit and is
// returned as it is, while the reading and the middle of the range are raw values and go through
// lockFromRaw().
double PidDialog::gainReferenceNm() const {
    const AirState air = airOf(wmv_);
    const PID& pid = *wmv_.pid;
    if (positive(pid.setpoint)) return pid.setpoint;
    if (positive(wmv_.wavelength)) return lockFromRaw(wmv_.wavelength, air);
    const double middle = 0.5 * (wmv_.minlambda + wmv_.maxlambda);
    if (positive(middle)) return lockFromRaw(middle, air);
    return 780.0; // no range known: any wavelength of the instrument's order
}

double PidDialog::shownValue(PidRow row, Column c) const {
    const PID& rec = record(c);
    if (!inDisplayUnit(row, c)) return rec.*(pidRow(row).field);
    const AirState air = airOf(wmv_);
    const std::string& unit = wmv_.units;
    if (row == PidRow::Setpoint) {
        // No setpoint yet (0): shown as it is.
        if (!positive(rec.setpoint)) return rec.setpoint;
        const Typed& t = typedSetpoint_;
        // The exact comparison of doubles is intended: held is a copy of what store() wrote, so
        // equality means the loop still has that very value. Any other source, such as "&Set" or a
        // copy, normally makes it differ, and the converted value is shown instead.
        if (t.valid && t.unit == unit && t.held == rec.setpoint) return t.shown;
        return lockToUnits(rec.setpoint, unit, air);
    }
    const double ref = gainReferenceNm();
    const Typed& t = typedGain_;
    // The gain must also match in its reference wavelength: after the setpoint moves, the same
    // held gain is a different number in the display unit.
    if (t.valid && t.unit == unit && t.held == rec.gain && t.refNm == ref) return t.shown;
    return lockGainToUnits(rec.gain, ref, unit, air);
}

QString PidDialog::fieldText(PidRow row, Column c) const {
    const double v = shownValue(row, c);
    return qs(row == PidRow::Setpoint ? formatPidSetpoint(v) : formatPidField(v));
}

void PidDialog::showField(PidRow row, Column c) {
    QLineEdit* e = field(row, c);
    e->setText(fieldText(row, c)); // and no longer "edited"
    e->setCursorPosition(0);       // a long setpoint shows its leading digits
}

void PidDialog::showColumn(Column c) {
    for (const PidRowInfo& info : pidRows())
        showField(info.row, c);
}

// Nothing is rewritten while the unit is unchanged, so the regular polling does not wipe out text
// the user is typing.
void PidDialog::followDisplayUnit() {
    if (wmv_.units == shownUnits_) return;
    shownUnits_ = wmv_.units;
    showField(PidRow::Setpoint, Software);
    showField(PidRow::Gain, Software);
}

// Converts and checks before writing anything, so a refused value leaves both the record and the
// remembered typed number as they were. Rows without conversion are stored unchecked and rely on
// the caller having parsed and limited them.
bool PidDialog::store(PidRow row, Column c, double value) {
    PID& rec = record(c);
    if (!inDisplayUnit(row, c)) {
        rec.*(pidRow(row).field) = value;
        return true;
    }
    const AirState air = airOf(wmv_);
    const std::string& unit = wmv_.units;
    if (row == PidRow::Setpoint) {
        const double held = lockFromUnits(value, unit, air);
        // Both sides are tested, since in a reciprocal unit a typed 0 has no finite wavelength and
        // a negative number has no meaning.
        if (!positive(value) || !positive(held)) {
            std::cout << "Setpoint " << formatPidSetpoint(value) << " " << unit
                      << " is no wavelength; setpoint not changed" << std::endl;
            return false;
        }
        rec.setpoint = held;
        typedSetpoint_ = {unit, value, held, 0.0, true};
        return true;
    }
    const double ref = gainReferenceNm();
    const double held = lockGainFromUnits(value, ref, unit, air);
    // Only finiteness is required: a gain may be zero or negative, the sign giving the direction
    // of the correction.
    if (!std::isfinite(held)) {
        std::cout << "Gain " << formatPidField(value) << " V/" << unit
                  << " cannot be held; gain not changed" << std::endl;
        return false;
    }
    rec.gain = held;
    typedGain_ = {unit, value, held, ref, true};
    return true;
}

PidDialog::~PidDialog() {
    for (QLineEdit* e : findChildren<QLineEdit*>())
        e->blockSignals(true);
}

void PidDialog::rowEdited(PidRow row, Column c) {
    const PidRowInfo& info = pidRow(row);
    QLineEdit* e = field(row, c);
    // Focus leaving a field, or Enter on a field as it was shown: nothing
    // changes, nothing is sent.
    if (!e->isModified()) return;
    // The order is parse, limit, store; a failure at any step leads to the same redraw, which also
    // clears the field's modified flag.
    const auto v = parsePidField(e->text().toStdString());
    if (!v || !store(row, c, limitPidRow(info, *v))) {
        // Not a number, or not a value the loop can hold: the field shows the
        // column's present value again.
        showField(row, c);
        return;
    }
    const double x = record(c).*(info.field);
    showField(row, c);
    // The setpoint is the first choice of reference for the gain, so the gain's number on screen
    // can change although the held gain does not.
    if (row == PidRow::Setpoint && c == Software) showField(PidRow::Gain, Software);
    // An Output edit in either column goes to the analogue output, not out as a parameter. With
    // dac_vmax at 5, a stored value of 7 would be written as 5 and -7 as -5.
    if (row == PidRow::Output) {
        wm_.dac(std::clamp(x, -wmv_.dac_vmax, wmv_.dac_vmax));
        return;
    }
    if (c == Device) sendParam(info.devName, x);
}

void PidDialog::sendParam(const std::string& name, double value) {
    wm_.bsend(pidParamCommand(name, value));
    const std::string reply = wm_.brecv(40);
    if (!pidAcknowledged(reply)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%f", value);
        std::cout << "Error in setting PID parameter: " << name << " " << buf << " "
                  << wmproto::strip(reply) << std::endl;
    }
}

// The reply is read even though it is not examined, so that it is not left waiting to be taken for
// the answer to the next command.
void PidDialog::runCommand(const char* command) {
    wm_.bsend(command);
    wm_.brecv(40);
}

void PidDialog::pid_pushSet() {
    const ReadingState reading = readingOf(wmv_);
    if (!reading.good()) {
        // A setpoint is never taken from a reading that is not good.
        setStatus(QStringLiteral("No good reading (%1): setpoints not changed")
                      .arg(QString::fromUtf8(reasonWords(reading.reason))),
                  true);
        return;
    }
    // The program's setpoint is set first and stays set even if the device's unit turns out to
    // have no wavelength; in that case only the device part is skipped.
    PID& pid = *wmv_.pid;
    pid.setpoint = lockFromRaw(wmv_.wavelength, airOf(wmv_));
    showField(PidRow::Setpoint, Software);
    showField(PidRow::Gain, Software);
    const auto devUnit = displayUnitOfCode(wmv_.dev_unitstr.value_or(""));
    if (!devUnit) {
        std::cout << "Device unit " << wmv_.dev_unitstr.value_or("(unknown)")
                  << " has no wavelength; device setpoint not changed" << std::endl;
        return;
    }
    PID& dev = *wmv_.pidorv;
    // The device's setpoint is converted from the same raw wavelength straight into the device's
    // unit, and only this one is sent; the program's loop reads its own from the record.
    dev.setpoint = wm_.RawToUnits(wmv_.wavelength, *devUnit);
    showField(PidRow::Setpoint, Device);
    sendParam("set", dev.setpoint);
}

// Copies both values or neither, because a gain converted at one setpoint does not belong with
// another. In both directions the conversion uses the setpoint in vacuum nm as its reference
// wavelength.
bool PidDialog::copySetpointAndGain(Column from) {
    const auto devUnit = displayUnitOfCode(wmv_.dev_unitstr.value_or(""));
    PID& pid = *wmv_.pid;
    PID& dev = *wmv_.pidorv;
    const AirState air = airOf(wmv_);
    if (devUnit && from == Software && positive(pid.setpoint)) {
        dev.setpoint = lockToUnits(pid.setpoint, *devUnit, air);
        dev.gain = lockGainToUnits(pid.gain, pid.setpoint, *devUnit, air);
        return true;
    }
    if (devUnit && from == Device) {
        const double sp = lockFromUnits(dev.setpoint, *devUnit, air);
        const double gain = lockGainFromUnits(dev.gain, sp, *devUnit, air);
        // The results are held in locals until all three checks pass, so a device setpoint of 0
        // cannot leave the program's loop half changed.
        if (positive(dev.setpoint) && positive(sp) && std::isfinite(gain)) {
            pid.setpoint = sp;
            pid.gain = gain;
            return true;
        }
    }
    std::cout << "Setpoint and gain not copied: no wavelength in the device unit "
              << wmv_.dev_unitstr.value_or("(unknown)") << " to convert" << std::endl;
    return false;
}

// The parameters without a unit are copied first and stay copied even when setpoint and gain
// cannot be converted, so the result of the second call is not needed.
void PidDialog::copyToDevice() {
    copyPidUnitFreeParams(*wmv_.pid, *wmv_.pidorv);
    copySetpointAndGain(Software);
    showColumn(Device);
}

void PidDialog::copyToSoftware() {
    copyPidUnitFreeParams(*wmv_.pidorv, *wmv_.pid);
    copySetpointAndGain(Device);
    showColumn(Software);
}

void PidDialog::showDeviceUnit() {
    // The index is used directly on the box, so deviceUnitIndex() has to count in the order of
    // displayUnits(), which filled it. An unknown unit leaves the selection alone.
    const auto i = deviceUnitIndex(wmv_.dev_unitstr.value_or(""));
    const QSignalBlocker block(units_);
    if (i && *i < units_->count()) units_->setCurrentIndex(*i);
}

// The choice counts only once the instrument acknowledges it. After a refusal the instrument is
// asked for its unit, and an answer that is not a known unit leaves dev_unitstr unchanged. The box
// is then set from dev_unitstr, not from what was picked.
void PidDialog::DoPidUnits(const QString& unit) {
    const auto code = codeOfDisplayUnit(unit.toStdString());
    if (!code) {
        showDeviceUnit();
        return;
    }
    // A reply that cannot be read (garbled, not text) counts as a refusal.
    const auto ask = [this](const std::string& command) {
        wm_.bsend(command);
        try {
            return wm_.brecv(32);
        } catch (const LinkError& e) {
            return std::string(e.what());
        }
    };
    const std::string reply = ask("units," + *code + "\n");
    if (pidAcknowledged(reply)) {
        wmv_.dev_unitstr = *code;
    } else {
        // Refused: the box shows the unit the instrument keeps.
        std::cout << "Device refused unit " << *code << ": " << wmproto::strip(reply) << std::endl;
        const std::string now = wmproto::strip(ask("units"));
        if (deviceUnitIndex(now)) wmv_.dev_unitstr = now;
    }
    showDeviceUnit();
}

// Only Qt::Checked switches the loop on. The box is set again here because the method can also be
// called directly, without a click.
void PidDialog::pid_enable(int state) {
    PID& pid = *wmv_.pid;
    PID& dev = *wmv_.pidorv;
    pid.enabled = state == Qt::Checked;
    {
        const QSignalBlocker block(pidon_);
        pidon_->setChecked(pid.enabled);
    }
    setStatus(QString(), false);
    // Switching off writes nothing to the analogue output and leaves the device's loop alone.
    if (!pid.enabled) return;
    pid.clear();
    // The loop starts from the output that clear() leaves, cut to the range of the converter, so
    // record, hardware and field agree before the first step.
    pid.output = std::clamp(pid.output, -wmv_.dac_vmax, wmv_.dac_vmax);
    wm_.dac(pid.output);
    showSoftwareOutput(pid.output);
    if (dev.enabled) {
        runCommand("run,0\n");
        dev.enabled = false;
        if (pidorvon_) {
            const QSignalBlocker block(pidorvon_);
            pidorvon_->setChecked(false);
        }
    }
}

void PidDialog::piddev_enable(int state) {
    PID& pid = *wmv_.pid;
    PID& dev = *wmv_.pidorv;
    // A loop marked as running is stopped whatever the new state is, so switching on again sends
    // "run,0" before "run,3".
    if (dev.enabled) runCommand("run,0\n");
    dev.enabled = state == Qt::Checked;
    setStatus(QString(), false);
    if (pidorvon_) {
        const QSignalBlocker block(pidorvon_);
        pidorvon_->setChecked(dev.enabled);
    }
    if (!dev.enabled) return;
    // The program's loop is switched off before "run,3" goes out, so the two do not act on the
    // laser at the same time.
    pid.enabled = false;
    {
        const QSignalBlocker block(pidon_);
        pidon_->setChecked(false);
    }
    runCommand("run,3\n");
}

// Ends the program's loop only: no command is sent, so a loop running in the instrument goes on
// after the dialog has closed.
void PidDialog::pidaccept() {
    wmv_.pid->enabled = false;
    {
        const QSignalBlocker block(pidon_);
        pidon_->setChecked(false);
    }
    close();
}

void PidDialog::showSoftwareOutput(double volts) {
    field(PidRow::Output, Software)->setText(qs(formatPidOutput(volts)));
    // Checked here as well, so a new display unit shows with the next output value instead of
    // waiting up to 250 ms for the timer.
    followDisplayUnit();
}

void PidDialog::showReading(Column loop, ReadingState reading) {
    if (reading.good()) {
        setStatus(QString(), false);
        return;
    }
    const QString why = QString::fromUtf8(reasonWords(reading.reason));
    if (loop == Software) {
        setStatus(QStringLiteral("Lock held: %1. The output stays at %2 V until the reading is "
                                 "good again.")
                      .arg(why, qs(formatPidOutput(wmv_.pid->output))),
                  true);
    } else {
        setStatus(QStringLiteral("Signal lost: %1. The device's own loop runs on regardless; "
                                 "vekwave cannot hold it.")
                      .arg(why),
                  true);
    }
}

QString PidDialog::lockStatus() const {
    return status_->text();
}

void PidDialog::setStatus(const QString& text, bool alarm) {
    // Repeated calls with the same state stop here and do not restyle the label each time. A
    // change of alarm alone, with equal text, therefore has no effect.
    if (status_->text() == text) return;
    status_->setText(text);
    status_->setStyleSheet(alarm ? QStringLiteral("color: #b00000; font-weight: bold;")
                                 : QString());
}

void PidDialog::showDeviceOutput(const std::string& reply) {
    // A line edit holds one line: the reply without its line end.
    std::string text = reply;
    // Removes any mix of trailing line ends, so "0.512\r\n" is shown as "0.512"; the empty() test
    // comes first because back() needs at least one character.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    field(PidRow::Output, Device)->setText(qs(text));
}

PidDialog* pidDialog(Wmv& wmv, Wavemeter& wm, QWidget* mainWindow) {
    auto* d = new PidDialog(wmv, wm, mainWindow);
    // The rows need more than the initial 320 pixels at larger fonts: take the
    // size the dialog will have when shown, so that it sits above the window.
    d->resize(d->size().expandedTo(d->minimumSizeHint()));
    if (mainWindow) {
        // A window at y 500 with a dialog 400 high puts the dialog at 100; a window at y 300 would
        // give -100, so 20 is used and the two overlap.
        const int y = std::max(20, mainWindow->y() - d->height());
        d->move(mainWindow->x(), y);
    }
    d->show();
    return d;
}
