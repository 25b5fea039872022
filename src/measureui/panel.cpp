// The measurement panel: controls of the measurement widget and the handlers
// of its fields and boxes.
#include "analysis/numtext.h"
#include "core/wmv.h"
#include "device/errors.h"
#include "device/protocol.h"
#include "device/wavemeter.h"
#include "measure/averaging_logic.h"
#include "measure/cycle.h"
#include "measure/panelactions.h"
#include "measure/readout.h"
#include "measure/wavestr.h"
#include "measureui/stretchedlabel.h"
#include "measureui/wmwidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <iostream>

namespace {

// Qt accepts only pixel sizes above zero, and callers subtract from the configured size, so the
// result is held at 1 or more.
QFont pixelFont(const QFont& base, int px) {
    QFont f = base;
    f.setPixelSize(std::max(1, px));
    return f;
}

// Group layouts with small margins: the right-hand column must fit beside
// a plot of useful height at the window's smallest size.
void compact(QLayout* layout) {
    layout->setContentsMargins(6, 2, 6, 3);
    layout->setSpacing(2);
}

// pixelSize() is -1 for a font set in points; the line height then serves as the base size.
int basePixelSize(const QWidget* w) {
    const QFont& f = w->font();
    if (f.pixelSize() > 0) return f.pixelSize();
    return QFontMetrics(f).height();
}

} // namespace

// Brings a box into line with a state without emitting its signals, so a handler can call it on
// the very box that was clicked. A box that was not built for this instrument is null and is
// passed over.
void WmWidget::setBox(QCheckBox* box, int state) {
    if (!box) return;
    const QSignalBlocker block(box);
    box->setChecked(state != 0);
}

void WmWidget::buildPanel() {
    // A first width for the column, needed before the groups are built because they fix their
    // width to it. fitRightColumn() runs last, as it asks every group for its size, the width
    // group of the readout part included.
    rhsw = QFontMetrics(font()).horizontalAdvance(QStringLiteral("Exposure (ms) XXXX Auto"));
    buildReadoutGroups();
    buildRightColumn();
    buildButtons();
    fitRightColumn();
}

void WmWidget::fitRightColumn() {
    // The right-hand column is as wide as "Exposure (ms) XXXX Auto", or as
    // its widest group needs, so that no control is squeezed; its groups keep
    // their natural height and the plot and readout take the rest.
    const std::initializer_list<QGroupBox*> groups{exposureGroup, intervalGroup, averageGroup,
                                                   zoomGroup,     optionsGroup,  widthGroup};
    // Two passes, since the widest group must be known before any width is fixed: from 180 with
    // groups needing 170 and 195, all end at 195.
    for (QGroupBox* g : groups)
        rhsw = std::max(rhsw, g->sizeHint().width());
    for (QGroupBox* g : groups) {
        g->setFixedWidth(rhsw);
        g->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // The readout stays readable at the window's smallest size.
    readoutLabel->setMinimumHeight(3 * basePixelSize(this));
}

void WmWidget::buildReadoutGroups() {
    const int base = basePixelSize(this);
    const int fontsize = wmv_.fontsize;

    readoutGroup = new QGroupBox(
        QString::fromStdString(strprintf("Wavelength (%s)", wmv_.units.c_str())), this);
    readoutLabel = new StretchedLabel(readoutGroup);
    readoutLabel->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    readoutLabel->setFont(pixelFont(font(), 4 * base));
    // A wavelength of exactly 0 stands for no measurement yet and leaves the label blank.
    readoutLabel->setText(wmv_.wavelength != 0.0
                              ? QString::fromStdString(strprintf(
                                    "<font color=#001043><b><center>%.4f", wmv_.wavelength))
                              : QStringLiteral("<center>"));
    auto* rl = new QVBoxLayout(readoutGroup);
    rl->addWidget(readoutLabel);
    connect(readoutLabel, &StretchedLabel::clicked, this, [this] { WaveUnits(); });

    widthGroup = new QGroupBox(QString::fromStdString(wmv_.width_str), this);
    widthGroup->setAlignment(Qt::AlignLeft);
    // Kept under its own type as well, because the clicked signal belongs to ClickLabel and not to
    // QLabel.
    auto* wl = new ClickLabel(widthGroup);
    widthLabel = wl;
    widthLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    widthLabel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    widthLabel->setFont(pixelFont(font(), static_cast<int>(1.5 * base)));
    widthLabel->setText(QString::fromStdString(strprintf("%.2f", wmv_.uncert)));
    connect(wl, &ClickLabel::clicked, this, [this] { WidthUncert(); });

    unitBox = new QComboBox(widthGroup);
    for (const std::string& u : wmv_.unitlist)
        unitBox->addItem(QString::fromStdString(u));
    unitBox->setCurrentIndex(0);
    unitBox->setFont(pixelFont(font(), fontsize));
    // activated fires on the user's choice only, so setCurrentIndex from code does not run
    // DoUnits.
    connect(unitBox, QOverload<int>::of(&QComboBox::activated), this,
            [this](int idx) { DoUnits(idx); });

    lcdBox = new QCheckBox(QStringLiteral("LCD"), widthGroup);
    lcdBox->setFont(pixelFont(font(), fontsize - 2));
    // The handlers take Qt's check states as numbers, 2 for ticked and 0 for not, and clicked
    // gives a bool, hence the conversion here and in the connections below. clicked also stays
    // silent when code calls setChecked.
    connect(lcdBox, &QCheckBox::clicked, this, [this](bool on) { LCDchanged(on ? 2 : 0); });

    onDeviceBox = new QCheckBox(QStringLiteral("On device"), widthGroup);
    onDeviceBox->setFont(pixelFont(font(), fontsize));
    connect(onDeviceBox, &QCheckBox::clicked, this, [this](bool on) { UseDevChanged(on ? 2 : 0); });

    auto* grid = new QGridLayout(widthGroup);
    compact(grid);
    grid->addWidget(widthLabel, 0, 0, 1, 2);
    grid->addWidget(unitBox, 1, 0);
    grid->addWidget(lcdBox, 1, 1);
    grid->addItem(new QSpacerItem(1, 5, QSizePolicy::Minimum, QSizePolicy::Fixed), 2, 0);
    grid->addWidget(onDeviceBox, 3, 0, 1, 2);
    // Provisional: fitRightColumn() sets the final width once all groups exist.
    widthGroup->setFixedWidth(rhsw);
}

void WmWidget::buildRightColumn() {
    const int editWidth = 4 * wmv_.fontsize;
    auto editRow = [&](QGroupBox* group, QLineEdit*& edit, const QString& text, QCheckBox*& box,
                       const QString& boxText) {
        // edit and box are references to the widget's member pointers, so this assignment is what
        // fills exposureEdit, autoBox and the others. Connections to them can be made only after
        // editRow has returned.
        edit = new QLineEdit(text, group);
        edit->setFixedWidth(editWidth);
        box = new QCheckBox(boxText, group);
        auto* row = new QHBoxLayout(group);
        compact(row);
        row->addWidget(edit);
        row->addWidget(box);
        group->setFixedWidth(rhsw);
    };

    exposureGroup = new QGroupBox(QStringLiteral("Exposure (ms)"), this);
    editRow(exposureGroup, exposureEdit, QString::fromStdString(strprintf("%.2f", wmv_.shutter)),
            autoBox, QStringLiteral("Auto"));
    autoBox->setChecked(wmv_.autoshutter);
    // editingFinished comes on Enter or when the field loses focus, so a half-typed number is not
    // applied. setText does not emit it, which lets the handlers rewrite the field without calling
    // themselves.
    connect(exposureEdit, &QLineEdit::editingFinished, this,
            [this] { exposureChanged(exposureEdit->text()); });

    intervalGroup = new QGroupBox(QStringLiteral("Interval (s)"), this);
    editRow(intervalGroup, intervalEdit, QString::fromStdString(strprintf("%.1f", wmv_.interval)),
            recordBox, QStringLiteral("Record"));
    connect(intervalEdit, &QLineEdit::editingFinished, this,
            [this] { intervalChanged(intervalEdit->text()); });
    connect(recordBox, &QCheckBox::clicked, this, [this](bool on) { recordChanged(on ? 2 : 0); });

    averageGroup = new QGroupBox(QStringLiteral("Average"), this);
    editRow(averageGroup, averageEdit, QString::number(wmv_.avgcount), specBox,
            QStringLiteral("Spec"));
    connect(averageEdit, &QLineEdit::editingFinished, this,
            [this] { averageChanged(averageEdit->text()); });
    connect(specBox, &QCheckBox::clicked, this, [this](bool on) { avgSpecChanged(on ? 2 : 0); });

    zoomGroup = new QGroupBox(QStringLiteral("Zoom/Log"), this);
    zoom10Box = new QCheckBox(QStringLiteral("10x"), zoomGroup);
    zoom25Box = new QCheckBox(QStringLiteral("25x"), zoomGroup);
    logBox = new QCheckBox(QStringLiteral("Log"), zoomGroup);
    auto* zg = new QGridLayout(zoomGroup);
    compact(zg);
    zg->addWidget(zoom10Box, 0, 0);
    zg->addWidget(zoom25Box, 1, 0);
    zg->addWidget(logBox, 1, 1);
    zoomGroup->setFixedWidth(rhsw);
    connect(zoom10Box, &QCheckBox::clicked, this, [this] { Zoom10(); });
    connect(zoom25Box, &QCheckBox::clicked, this, [this] { Zoom25(); });
    connect(logBox, &QCheckBox::clicked, this, [this](bool on) { Log(on ? 2 : 0); });

    optionsGroup = new QGroupBox(QStringLiteral("Options"), this);
    auto* og = new QGridLayout(optionsGroup);
    compact(og);
    twodBox = new QCheckBox(QStringLiteral("2d"), optionsGroup);
    twodBox->setChecked(wmv_.Fit2d);
    og->addWidget(twodBox, 0, 0);
    // Building the panel also sets this piece of measurement state, so that dcol_dT agrees with
    // FitRef before the first click on any box.
    wmv_.dcol_dT = wmv_.FitRef ? wmv_.dcol_dT_withdrift : wmv_.dcol_dT_nodrift;
    int rightRow = 0;
    // The drift box is built only when reference fitting is on and the instrument revision is
    // above 1, so the code further down tests driftBox before using it.
    if (wmv_.FitRef && wmv_.wmrev > 1) {
        driftBox = new QCheckBox(QStringLiteral("Drift"), optionsGroup);
        driftBox->setChecked(wmv_.FitRef);
        og->addWidget(driftBox, rightRow++, 1);
    }
    relBox = new QCheckBox(QStringLiteral("Rel"), optionsGroup);
    relBox->setChecked(wmv_.RelMode);
    // Rel sits in row 1 either way: the drift box moves rightRow on to 1, and without it max(0, 1)
    // gives the same.
    og->addWidget(relBox, std::max(rightRow, 1), 1);
    optionsGroup->setFixedWidth(rhsw);

    // Handlers connected after the initial ticks: building runs none of them.
    connect(autoBox, &QCheckBox::clicked, this, [this](bool on) { autoExposeChanged(on ? 2 : 0); });
    connect(twodBox, &QCheckBox::clicked, this, [this](bool on) { TwodModeChanged(on ? 2 : 0); });
    if (driftBox)
        connect(driftBox, &QCheckBox::clicked, this,
                [this](bool on) { deDriftModeChanged(on ? 2 : 0); });
    connect(relBox, &QCheckBox::clicked, this, [this](bool on) { RelModeChanged(on ? 2 : 0); });
}

void WmWidget::buildButtons() {
    startButton = new QPushButton(QStringLiteral("&Start/stop"), this);
    // A click flips a checkable button at once, before the cycle has acted. acquisitionChanged()
    // then sets it to the real state, so a start that did not happen does not leave it pressed.
    startButton->setCheckable(true);
    connect(startButton, &QPushButton::clicked, this, [this] { StartStop(); });
    exitButton = new QPushButton(QStringLiteral("E&xit"), this);
    connect(exitButton, &QPushButton::clicked, this, [this] { Exit(); });
    // The label is the Greek letter lambda followed by (t); the ampersand makes T its keyboard
    // shortcut.
    timeSeriesButton = new QPushButton(QString::fromUtf8("\u03BB(&t)"), this);
    connect(timeSeriesButton, &QPushButton::clicked, this, [this] { TimeSeries(); });
}

// ---------------------------------------------------------------- handlers

void WmWidget::UpdateExposeStr() {
    if (exposureEdit) exposureEdit->setText(QString::fromStdString(exposureText(wmv_.shutter)));
}

// The field is rewritten whether or not the value was taken, so a refused entry gives way to the
// exposure in force.
bool WmWidget::exposureChanged(const QString& text) {
    const bool ok = panel::setExposure(wmv_, wm_, text.toStdString());
    UpdateExposeStr();
    return ok;
}

void WmWidget::intervalChanged(const QString& text) {
    const std::optional<double> v = parseNumber(text.toStdString());
    // Text that is no number changes nothing and the field goes back to the interval in use.
    if (!v) {
        if (intervalEdit)
            intervalEdit->setText(QString::fromStdString(strprintf("%.1f", wmv_.interval)));
        return;
    }
    // Limits rather than refuses: -3 becomes 0.0 and a value above maxinterval becomes
    // maxinterval. maxinterval must not be negative, as clamp needs its limits in order.
    const double limited = std::clamp(*v, 0.0, wmv_.maxinterval);
    wmv_.interval = limited;
    // The field is rewritten only when the value was limited, so an accepted 2.25 stays as typed
    // and is not shown rounded to one decimal.
    if (limited != *v && intervalEdit)
        intervalEdit->setText(QString::fromStdString(strprintf("%.1f", limited)));
}

void WmWidget::averageChanged(const QString& text) {
    const std::optional<std::string> shown = averaging::averageChanged(wmv_, text.toStdString());
    // An empty result means the field already shows the right text and is left alone.
    if (shown && averageEdit) averageEdit->setText(QString::fromStdString(*shown));
}

void WmWidget::avgSpecChanged(int state) {
    averaging::avgSpecChanged(wmv_, state != 0);
    // After a click the box already agrees; this matters when the handler is called from code. The
    // handlers below do the same with their own boxes.
    setBox(specBox, state);
}

void WmWidget::autoExposeChanged(int state) {
    panel::setAutoExposure(wmv_, state != 0);
    setBox(autoBox, state);
}

void WmWidget::TwodModeChanged(int state) {
    panel::setTwoD(wmv_, state != 0);
    setBox(twodBox, state);
}

void WmWidget::deDriftModeChanged(int state) {
    panel::setDrift(wmv_, state != 0);
    setBox(driftBox, state);
}

void WmWidget::RelModeChanged(int state) {
    wmv_.RelMode = state != 0;
    // The wavelength at this moment becomes the zero that makeWaveStr subtracts: switched on at
    // 633.000, a later 633.002 gives a raw difference of 0.002. Switching off stores 0.0, so the
    // subtraction leaves the full wavelength. Each switching on takes a new zero.
    wmv_.relwavelength = wmv_.RelMode ? wmv_.wavelength : 0.0;
    setBox(relBox, state);
}

void WmWidget::rowAutoChanged(int state) {
    wmv_.autorow = state != 0;
    setBox(rowAuto, state);
}

void WmWidget::UseDevChanged(int state) {
    // The cycle changes over first; the box and the status colour follow it.
    cycle_->UseDevChanged(state);
    setBox(onDeviceBox, state);
    WmProfile_StatusColour();
}

void WmWidget::Calibrate() {
    // One entry for both directions: the first call opens the calibration and the next one ends
    // it. Each early return below has to put the flag back, or the next call would try to end a
    // calibration that never began.
    wmv_.calibrating = !wmv_.calibrating;
    if (wmv_.calibrating) {
        // 86 is 0x56, the version 0.5.6 named in the message. This test comes before autorow is
        // saved, so a refusal leaves the row tracking untouched.
        if (wmv_.wmversion < 86) {
            std::cout << "\nDevice firmware version " << wmproto::versionText(wmv_.wmversion)
                      << "; must be updated.  Should be version 0.5.6 or later.\n"
                      << std::endl;
            wmv_.calibrating = false;
            return;
        }
        // Saved before the window exists, so that whatever happens to autorow during the
        // calibration can be undone at its end.
        wmv_.calibautorow = wmv_.autorow;
        // The opener is a callback that may be unset or return nothing; both cases end up as a
        // null window.
        calWindow_ = openCalWindow ? openCalWindow() : nullptr;
        if (!calWindow_) {
            // Without a calibration window there is nothing to calibrate with.
            wmv_.calibrating = false;
            wmv_.autorow = wmv_.calibautorow;
            notAvailable(QStringLiteral("Calibration window"));
            return;
        }
        calWindow_->show();
    } else {
        if (calWindow_) calWindow_->close();
        // Restored after the window has closed, so the saved setting has the last word over
        // anything done while closing.
        wmv_.autorow = wmv_.calibautorow;
    }
}

void WmWidget::TimeSeries() {
    // Toggles like Calibrate(): the flag is flipped first and taken back if no window can be
    // opened, so it stays true only with a window on show.
    wmv_.timeseries = !wmv_.timeseries;
    if (wmv_.timeseries) {
        timeWindow_ = openTimeWindow ? openTimeWindow() : nullptr;
        if (!timeWindow_) {
            wmv_.timeseries = false;
            notAvailable(QStringLiteral("Time-series window"));
            return;
        }
        timeWindow_->show();
    } else if (timeWindow_) {
        timeWindow_->close();
    }
}

void WmWidget::Exit() {
    // Closing the main window saves its settings; then the event loop ends.
    QWidget* top = window();
    // window() returns this widget itself when it has no parent window; it is then not closed here
    // and only the event loop ends. close() runs the close handling before it returns, so the
    // saving is done by the time quit() is called, and quit() follows even if the close was
    // refused.
    if (top && top != this) top->close();
    QCoreApplication::quit();
}
