#include "lockui/piddialog.h"

#include "core/wmv.h"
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
#include <QToolButton>

#include <algorithm>
#include <iostream>

namespace {

constexpr int kFirstRow = 2;               // grid row of "Output (V)"
constexpr int kEnableRow = 12;             // grid row of the enable boxes
constexpr int kFirmwareWithDevicePid = 84; // 0.5.4

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

int rowIndex(PidRow row) {
    return static_cast<int>(row);
}

} // namespace

PidDialog::PidDialog(Wmv& wmv, Wavemeter& wm, QWidget* parent)
    : QDialog(parent), wmv_(wmv), wm_(wm) {
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    QFont f = QApplication::font();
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

    const int width = fontMetrics().horizontalAdvance(QStringLiteral(".......0.001......."));
    for (const PidRowInfo& info : pidRows()) {
        const int r = rowIndex(info.row);
        grid->addWidget(new QLabel(QString::fromUtf8(info.label), this), kFirstRow + r, 0);
        for (Column c : {Software, Device}) {
            auto* e = new QLineEdit(this);
            e->setAlignment(Qt::AlignRight);
            e->setFixedWidth(width);
            e->setProperty("pidColumn", static_cast<int>(c));
            e->setText(qs(formatPidField(record(c).*(info.field))));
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
    connect(units_, qOverload<int>(&QComboBox::activated), this,
            [this](int i) { DoPidUnits(units_->itemText(i)); });

    grid->addWidget(new QLabel(QStringLiteral("PID enable"), this), kEnableRow, 0);
    pidon_ = new QCheckBox(this);
    pidon_->setStatusTip(QStringLiteral("vekwave PID"));
    grid->addWidget(pidon_, kEnableRow, 1, Qt::AlignCenter);
    connect(pidon_, &QCheckBox::stateChanged, this, [this](int s) { pid_enable(s); });
    if (wmv_.wmversion >= kFirmwareWithDevicePid) {
        pidorvon_ = new QCheckBox(this);
        pidorvon_->setObjectName(QStringLiteral("pidorvon"));
        pidorvon_->setStatusTip(QStringLiteral("PID on device"));
        grid->addWidget(pidorvon_, kEnableRow, 2, Qt::AlignCenter);
        connect(pidorvon_, &QCheckBox::stateChanged, this, [this](int s) { piddev_enable(s); });
    }
    exit_ = new QPushButton(QStringLiteral("E&xit"), this);
    exit_->setFocusPolicy(Qt::NoFocus);
    grid->addWidget(exit_, kEnableRow, 4);
    connect(exit_, &QPushButton::clicked, this, [this] { pidaccept(); });
    grid->setRowStretch(11, 1);
    grid->setColumnMinimumWidth(3, 8);

    wmv_.pidui = this;
}

PID& PidDialog::record(Column c) const {
    return c == Software ? *wmv_.pid : *wmv_.pidorv;
}

QLineEdit* PidDialog::field(PidRow row, Column c) const {
    return fields_[static_cast<std::size_t>(rowIndex(row))][c];
}

void PidDialog::showColumn(Column c) {
    for (const PidRowInfo& info : pidRows())
        field(info.row, c)->setText(qs(formatPidField(record(c).*(info.field))));
}

PidDialog::~PidDialog() {
    for (QLineEdit* e : findChildren<QLineEdit*>())
        e->blockSignals(true);
}

void PidDialog::rowEdited(PidRow row, Column c) {
    const PidRowInfo& info = pidRow(row);
    QLineEdit* e = field(row, c);
    PID& rec = record(c);
    const auto v = parsePidField(e->text().toStdString());
    if (!v) {
        // Not a number: the field shows the column's present value again.
        e->setText(qs(formatPidField(rec.*(info.field))));
        return;
    }
    const double x = limitPidRow(info, *v);
    e->setText(qs(formatPidField(x)));
    rec.*(info.field) = x;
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

void PidDialog::runCommand(const char* command) {
    wm_.bsend(command);
    wm_.brecv(40);
}

void PidDialog::pid_pushSet() {
    if (wmv_.wavelength == 0.0) return;
    PID& pid = *wmv_.pid;
    pid.setpoint = wm_.RawToUnits(wmv_.wavelength, wmv_.units);
    field(PidRow::Setpoint, Software)->setText(qs(formatPidField(pid.setpoint)));
    const auto devUnit = displayUnitOfCode(wmv_.dev_unitstr.value_or(""));
    if (!devUnit) {
        std::cout << "Device unit " << wmv_.dev_unitstr.value_or("(unknown)")
                  << " has no wavelength; device setpoint not changed" << std::endl;
        return;
    }
    PID& dev = *wmv_.pidorv;
    dev.setpoint = wm_.RawToUnits(wmv_.wavelength, *devUnit);
    field(PidRow::Setpoint, Device)->setText(qs(formatPidField(dev.setpoint)));
    sendParam("set", dev.setpoint);
}

void PidDialog::copyToDevice() {
    copyPidParams(*wmv_.pid, *wmv_.pidorv);
    showColumn(Device);
}

void PidDialog::copyToSoftware() {
    copyPidParams(*wmv_.pidorv, *wmv_.pid);
    showColumn(Software);
}

void PidDialog::showDeviceUnit() {
    const auto i = deviceUnitIndex(wmv_.dev_unitstr.value_or(""));
    const QSignalBlocker block(units_);
    if (i && *i < units_->count()) units_->setCurrentIndex(*i);
}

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

void PidDialog::pid_enable(int state) {
    PID& pid = *wmv_.pid;
    PID& dev = *wmv_.pidorv;
    pid.enabled = state == Qt::Checked;
    {
        const QSignalBlocker block(pidon_);
        pidon_->setChecked(pid.enabled);
    }
    if (!pid.enabled) return;
    pid.clear();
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
    if (dev.enabled) runCommand("run,0\n");
    dev.enabled = state == Qt::Checked;
    if (pidorvon_) {
        const QSignalBlocker block(pidorvon_);
        pidorvon_->setChecked(dev.enabled);
    }
    if (!dev.enabled) return;
    pid.enabled = false;
    {
        const QSignalBlocker block(pidon_);
        pidon_->setChecked(false);
    }
    runCommand("run,3\n");
}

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
}

void PidDialog::showDeviceOutput(const std::string& reply) {
    // A line edit holds one line: the reply without its line end.
    std::string text = reply;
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
        const int y = std::max(20, mainWindow->y() - d->height());
        d->move(mainWindow->x(), y);
    }
    d->show();
    return d;
}
