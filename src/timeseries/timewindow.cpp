/*
 * Builds the time-series window and keeps its controls, stored points and Allan view in step. A
 * new point is converted to the window's unit, stored and drawn by updateplot, which picks the
 * slice and sets the axes. Control changes arrive as signals, and code that writes back to a
 * control blocks its signals so that the handlers are not entered again. The Allan statistics take
 * a slower path: a dirty flag is polled by a timer, the work runs on the thread pool, and a
 * generation count rejects outdated results. Mode flags and the reference wavelength live in the
 * shared Wmv state.
 */
#include "timeseries/timewindow.h"

#include "core/wmv.h"
#include "core/wmvair.h"
#include "timeseries/allanview.h"
#include "vekui/windowplace.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// Quantity name of a unit from the state's unit and quantity lists.
std::string quantityOf(const Wmv& wmv, const std::string& unit) {
    // The two lists run in parallel by index; stopping at the shorter one keeps the index inside
    // both.
    for (std::size_t i = 0; i < wmv.unitlist.size() && i < wmv.measlist.size(); ++i)
        if (wmv.unitlist[i] == unit) return wmv.measlist[i];
    return "Wavelength";
}

QDoubleSpinBox* numberBox(double lo, double hi, double step, int decimals, double value,
                          QWidget* parent) {
    auto* box = new QDoubleSpinBox(parent);
    box->setRange(lo, hi);
    box->setSingleStep(step);
    box->setDecimals(decimals);
    box->setValue(value);
    box->setMinimumWidth(70);
    box->setKeyboardTracking(false); // value taken when editing ends
    return box;
}

} // namespace

// The order of construction matters: setting centreBox further down fires range_change, which
// reads spanBox and draws into plot and curve, so the plot and both control groups must exist by
// then. The watcher likewise has to exist before the timer and the check box can call
// refreshAllan.
WmTimeWidget::WmTimeWidget(Wmv& wmv, QWidget* parent)
    : QWidget(parent), wmv_(wmv), Yunits_(wmv.units), vstr_(quantityOf(wmv, wmv.units)) {
    wmv_.fastmode = false;
    wmv_.ultrafast = false;
    buildPlot();
    allan = new WmAllanView(this);
    allan->setUnit(Yunits_);
    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(plot);
    splitter->addWidget(allan);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(splitter, 1);
    auto* bottom = new QHBoxLayout;
    auto* groups = new QVBoxLayout;
    groups->addWidget(buildTimeGroup());
    groups->addWidget(buildValueGroup());
    bottom->addLayout(groups, 1);
    auto* buttons = new QVBoxLayout;
    clearButton = new QPushButton(QStringLiteral("&Clear"), this);
    pauseButton = new QPushButton(QStringLiteral("&Pause"), this);
    exitButton = new QPushButton(QStringLiteral("&Exit"), this);
    for (QPushButton* b : {clearButton, pauseButton, exitButton})
        buttons->addWidget(b);
    allanBox = new QCheckBox(QStringLiteral("Allan"), this);
    allanBox->setChecked(true);
    allanBox->setToolTip(QStringLiteral("Show the Allan deviation beside the time series"));
    buttons->addWidget(allanBox);
    buttons->addStretch(1);
    bottom->addLayout(buttons);
    layout->addLayout(bottom);
    connect(clearButton, &QPushButton::clicked, this, [this] { Clear(); });
    connect(pauseButton, &QPushButton::clicked, this, [this] { PauseTime(); });
    connect(exitButton, &QPushButton::clicked, this, [this] { AbortTime(); });

    // The centre starts at the present reading in the window's unit (the
    // middle of the range before any reading).
    if (std::isfinite(wmv_.wavelength) && wmv_.wavelength > 0.0) {
        const double v = wmv_.RelMode ? wmv_.wavelength - wmv_.relwavelength : wmv_.wavelength;
        centreBox->setValue(
            timeseries::pointValue(v, wmv_.RelMode, wmv_.relwavelength, Yunits_, air()));
    } else {
        ResetYrange();
    }
    // Called by hand because ResetYrange fills the boxes with their signals blocked, and a box set
    // to the value it already holds sends no signal.
    range_change();

    allanWatch_ = new QFutureWatcher<timeseries::AllanResult>(this);
    connect(allanWatch_, &QFutureWatcherBase::finished, this, [this] {
        // A result from before a clear or a change of unit or scale is never
        // shown: the next computation follows at once.
        if (allanRunning_ == allanGeneration_) allan->showResult(allanWatch_->result());
        // Points that arrived during the run have set the flag again; starting here saves waiting
        // for the next timer tick.
        if (allanDirty_) refreshAllan();
    });
    connect(allan, &WmAllanView::scaleChanged, this, [this] {
        invalidateAllan();
        refreshAllan();
    });
    connect(allanBox, &QCheckBox::toggled, this, [this](bool on) {
        // The view has to be shown first, since refreshAllan returns early while it is hidden.
        // Changes made in the meantime are still marked dirty and get computed now.
        allan->setVisible(on);
        if (on) refreshAllan();
    });
    allanTimer_ = new QTimer(this);
    connect(allanTimer_, &QTimer::timeout, this, [this] { refreshAllan(); });
    // Polling bundles the points that arrive between two ticks into one computation instead of
    // starting one for each point.
    allanTimer_->start(500);

    sync_ = new QTimer(this);
    connect(sync_, &QTimer::timeout, this, [this] { syncModeBoxes(); });
    sync_->start(250);
}

AirState WmTimeWidget::air() const {
    return airOf(wmv_);
}

void WmTimeWidget::buildPlot() {
    plot = new QCustomPlot(this);
    plot->setBackground(Qt::white);
    plot->setContextMenuPolicy(Qt::NoContextMenu);
    plot->setMinimumSize(400, 300);
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    plot->axisRect()->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    plot->axisRect()->setRangeZoom(Qt::Horizontal | Qt::Vertical);
    // A dragged rectangle zooms; the plain drag pans with the right button.
    plot->setSelectionRectMode(QCP::srmZoom);
    curve = plot->addGraph();
    QPen pen(QColor(103, 191, 92));
    pen.setWidthF(1.3);
    curve->setPen(pen);
    curve->setAntialiased(true);
    plot->xAxis->setLabel(QStringLiteral("Time (s)"));
    plot->yAxis->setTickLabelPadding(4);
    plot->yAxis->ticker()->setTickCount(6);
    plot->yAxis->setNumberFormat(QStringLiteral("gb"));
    // With the g format the precision counts significant digits, so 780.2412345 still shows its
    // seven decimals.
    plot->yAxis->setNumberPrecision(10);
    labelValueAxis();
}

void WmTimeWidget::labelValueAxis() {
    plot->yAxis->setLabel(qs(vstr_) + QStringLiteral(" (") + qs(Yunits_) + QStringLiteral(")"));
}

QGroupBox* WmTimeWidget::buildTimeGroup() {
    timeGroup = new QGroupBox(QStringLiteral("Time"), this);
    auto* row = new QHBoxLayout(timeGroup);
    spanBox = numberBox(0.0, 999999.0, 1.0, 1, 2.0, timeGroup);
    fastBox = new QCheckBox(QStringLiteral("Fast"), timeGroup);
    fasterBox = new QCheckBox(QStringLiteral("Faster"), timeGroup);
    tfixBox = new QCheckBox(QStringLiteral("Fix"), timeGroup);
    row->addWidget(spanBox);
    row->addWidget(new QLabel(QStringLiteral("s"), timeGroup));
    row->addStretch(1);
    row->addWidget(fastBox);
    row->addWidget(fasterBox);
    row->addStretch(1);
    row->addWidget(tfixBox);
    connect(spanBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            [this](double) { updateplot(); });
    connect(fastBox, &QCheckBox::stateChanged, this, [this](int s) { fastModeChanged(s); });
    connect(fasterBox, &QCheckBox::stateChanged, this, [this](int s) { ultrafastModeChanged(s); });
    connect(tfixBox, &QCheckBox::stateChanged, this, [this](int s) { do_tfix(s); });
    return timeGroup;
}

QGroupBox* WmTimeWidget::buildValueGroup() {
    valueGroup = new QGroupBox(qs(vstr_), this);
    auto* row = new QHBoxLayout(valueGroup);
    centreBox = numberBox(-1000.0, 50000.0, 0.01, 3, 0.0, valueGroup);
    halfBox = numberBox(0.0, 100.0, 0.01, 3, 0.1, valueGroup);
    unitBox = new QComboBox(valueGroup);
    for (const auto& u : wmv_.unitlist)
        unitBox->addItem(qs(u));
    // Filling the list and choosing the unit come before the connections below, so that neither
    // runs DoYUnits on a half-built window.
    unitBox->setCurrentText(qs(Yunits_));
    yfixBox = new QCheckBox(QStringLiteral("Fix"), valueGroup);
    row->addWidget(centreBox);
    row->addWidget(new QLabel(QStringLiteral("+/-"), valueGroup));
    row->addWidget(halfBox);
    row->addWidget(unitBox);
    row->addStretch(1);
    row->addWidget(yfixBox);
    for (QDoubleSpinBox* b : {centreBox, halfBox})
        connect(b, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                [this](double) { range_change(); });
    connect(unitBox, &QComboBox::currentTextChanged, this,
            [this](const QString& u) { DoYUnits(u.toStdString()); });
    connect(yfixBox, &QCheckBox::stateChanged, this, [this](int s) { do_yfix(s); });
    return valueGroup;
}

// Stores the point in the window's present unit, not as the raw value. It sets only the dirty flag
// and leaves the generation alone, because an Allan run under way is still right for the points it
// copied.
void WmTimeWidget::addPoint(double t, double v) {
    store_.add(t, timeseries::pointValue(v, wmv_.RelMode, wmv_.relwavelength, Yunits_, air()));
    allanDirty_ = true;
    updateplot();
    // Lets clicks and repaints through between two points. Slots such as Clear or DoYUnits can
    // therefore run inside this call, and code placed after it must not assume that the store or
    // the unit is unchanged.
    QApplication::processEvents();
}

void WmTimeWidget::updateplot() {
    const auto& x = store_.x();
    const auto& y = store_.y();
    const timeseries::View view = timeseries::visiblePoints(x, tfix_, spanBox->value());
    QVector<double> xs(x.begin() + static_cast<std::ptrdiff_t>(view.first), x.end());
    QVector<double> ys(y.begin() + static_cast<std::ptrdiff_t>(view.first), y.end());
    // The last argument declares the times already sorted, which spares a sort and relies on
    // points being added in time order.
    curve->setData(xs, ys, true);
    if (view.fixedSpan) {
        plot->xAxis->setRange(view.tmin, view.tmax);
    } else if (!xs.isEmpty()) {
        const double lo = xs.front();
        const double hi = xs.back();
        // An axis needs a width above zero, so a single point at 0 s is shown on a range from 0 to
        // 1 s.
        plot->xAxis->setRange(lo, hi > lo ? hi : lo + 1.0);
    }
    if (!yfix_ && !ys.isEmpty()) {
        bool found = false;
        // The range comes from the curve, so it covers just the slice handed over above, not the
        // whole store. Without a usable value found stays false and the axis keeps its range.
        QCPRange r = curve->getValueRange(found);
        if (found) {
            // Equal values would give a range of no height, so it is opened by 1e-6 on both sides
            // before the 5 % margin is added. A range of 780 to 781 becomes 779.95 to 781.05.
            if (r.size() <= 0.0) r = QCPRange(r.lower - 1e-6, r.upper + 1e-6);
            const double m = 0.05 * r.size();
            plot->yAxis->setRange(r.lower - m, r.upper + m);
        }
    }
    // A queued replot waits for the event loop, and requests made before then merge into one, so
    // callers may ask for several in a row cheaply.
    plot->replot(QCustomPlot::rpQueuedReplot);
}

timeseries::Range WmTimeWidget::boxRange() const {
    return timeseries::Range{centreBox->value(), halfBox->value()};
}

void WmTimeWidget::setBoxRange(const timeseries::Range& r) {
    // Unblocked, the first setValue would run range_change with the new centre and the old
    // half-range. The caller has to call range_change itself once both boxes are set.
    const QSignalBlocker bc(centreBox);
    const QSignalBlocker bh(halfBox);
    centreBox->setValue(r.centre);
    halfBox->setValue(r.half);
}

void WmTimeWidget::range_change() {
    // The boxes steer the axis only while it is fixed: 780.0 +/- 0.1 shows 779.9 to 780.1.
    // Otherwise updateplot fits the axis to the data again.
    if (yfix_) {
        const auto r = boxRange();
        plot->yAxis->setRange(r.centre - r.half, r.centre + r.half);
        plot->replot(QCustomPlot::rpQueuedReplot);
    } else {
        updateplot();
    }
}

void WmTimeWidget::do_tfix(int state) {
    tfix_ = state != 0;
    updateplot();
    QApplication::processEvents();
}

void WmTimeWidget::do_yfix(int state) {
    yfix_ = state != 0;
    // The boxes are loaded from all stored points, including those outside the drawn slice, before
    // range_change applies them. Releasing the axis leaves the boxes as they are.
    if (yfix_) setBoxRange(timeseries::fixRange(store_.y(), defaultRange()));
    range_change();
    QApplication::processEvents();
}

timeseries::Range WmTimeWidget::defaultRange() const {
    return timeseries::defaultRange(wmv_.minlambda, wmv_.maxlambda, Yunits_, wmv_.RelMode, air());
}

void WmTimeWidget::ResetYrange() {
    setBoxRange(defaultRange());
}

void WmTimeWidget::Clear() {
    store_.clear();
    // Raises the generation, so a computation still running on the old points cannot bring them
    // back into the view.
    invalidateAllan();
    ResetYrange();
    yfix_ = false;
    {
        // The flag is already reset above; blocking the signal keeps do_yfix and its processEvents
        // from running in the middle of the clear.
        const QSignalBlocker b(yfixBox);
        yfixBox->setChecked(false);
    }
    range_change();
    updateplot();
}

void WmTimeWidget::DoYUnits(const std::string& unit) {
    if (unit == Yunits_) return;
    // The boxes must be read while they still hold the old unit, as points and range are converted
    // together below.
    timeseries::Range r = boxRange();
    const std::string old = Yunits_;
    Yunits_ = unit;
    // The stored values are overwritten and no raw copy is kept, so each change of unit starts
    // from the result of the one before.
    timeseries::convertUnits(store_.y(), r, old, unit, wmv_.RelMode, wmv_.relwavelength, air());
    vstr_ = quantityOf(wmv_, unit);
    allan->setUnit(unit);
    invalidateAllan();
    valueGroup->setTitle(qs(vstr_));
    labelValueAxis();
    {
        // Brings the box in step when the call did not come from it, without its signal leading
        // back here.
        const QSignalBlocker b(unitBox);
        unitBox->setCurrentText(qs(unit));
    }
    // With a fixed value axis range_change moves only the axis, so the converted points have to
    // reach the curve here.
    updateplot();
    setBoxRange(r);
    range_change();
}

void WmTimeWidget::fastModeChanged(int state) {
    const bool on = state != 0;
    // Acting only on a real change protects show2dsave: a second switch-on would otherwise save
    // the false set by the first, and switching off could not bring the earlier show2d back.
    if (wmv_.fastmode != on) {
        wmv_.fastmode = on;
        if (on) {
            wmv_.show2dsave = wmv_.show2d;
            wmv_.show2d = false;
        } else {
            wmv_.show2d = wmv_.show2dsave;
        }
    }
    syncModeBoxes();
}

void WmTimeWidget::ultrafastModeChanged(int state) {
    wmv_.ultrafast = state != 0;
    syncModeBoxes();
}

void WmTimeWidget::syncModeBoxes() {
    for (auto [box, on] : {std::pair{fastBox, wmv_.fastmode}, {fasterBox, wmv_.ultrafast}}) {
        if (box->isChecked() == on) continue;
        // Without the block, setChecked would call the mode handlers, which themselves end in this
        // method.
        const QSignalBlocker b(box);
        box->setChecked(on);
    }
}

void WmTimeWidget::invalidateAllan() {
    // If a run started at count 4 and this makes it 5, the comparison on finishing fails and the
    // result is dropped.
    ++allanGeneration_;
    allanDirty_ = true;
}

void WmTimeWidget::refreshAllan() {
    // Returning here leaves the dirty flag set, so the work is postponed, not lost. isVisibleTo
    // asks whether the view is hidden within this widget, whatever the state of the window itself.
    if (!allanDirty_ || allanWatch_->isRunning() || !allan->isVisibleTo(this)) return;
    // Cleared before the copy is taken, so that a point arriving during the run marks the data
    // dirty again.
    allanDirty_ = false;
    allanRunning_ = allanGeneration_;
    timeseries::AllanInput in;
    in.t = store_.x();
    in.v = store_.y();
    in.t0 = store_.t0();
    in.unit = Yunits_;
    in.relMode = wmv_.RelMode;
    in.reference = RawToUnits(wmv_.relwavelength, Yunits_, air());
    in.scale = allan->scale();
    // The statistics run on the thread pool, off the measurement cycle's thread.
    allanWatch_->setFuture(
        QtConcurrent::run([in = std::move(in)] { return timeseries::allanOf(in); }));
}

void WmTimeWidget::PauseTime() {
    // Only the flag flips; the points and their start time stay, so points added after a pause
    // follow the old ones with a gap in time.
    wmv_.timeseries = !wmv_.timeseries;
}

void WmTimeWidget::AbortTime() {
    wmv_.timeseries = false;
    fastModeChanged(0);
    ultrafastModeChanged(0);
    // Closing comes last because a WmTimeWindow deletes itself on close, and this widget with it.
    if (QWidget* top = window()) top->close();
}

// ------------------------------------------------------------ WmTimeWindow

WmTimeWindow::WmTimeWindow(Wmv& wmv, QWidget* mainwin)
    : QWidget(nullptr), widget_(new WmTimeWidget(wmv, this)) {
    // The window has no parent to own it, so closing it frees it together with its child widget;
    // pointers kept elsewhere are invalid from then on.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Vekonis Wavemeter Time Series"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(widget_);
    // The layout must already hold the widget, because the placement reads minimumSizeHint.
    placeOnScreen(mainwin);
}

void WmTimeWindow::placeOnScreen(QWidget* mainwin) {
    QScreen* screen = mainwin ? mainwin->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect avail = screen->availableGeometry();
    // Large enough for both plots to be read: 60 % of the screen's width
    // (narrower where that is what leaves the main window uncovered) and 75 %
    // of its height, never less than the layout needs nor more than the screen
    // holds.
    const QSize need = minimumSizeHint();
    // Both right() values name the last pixel inside, so their difference is the free width: 1919
    // and 1199 leave 720. It turns negative when the main window reaches past the screen, and
    // windowWidth then ignores it.
    const std::optional<int> room =
        mainwin ? std::optional(avail.right() - mainwin->frameGeometry().right()) : std::nullopt;
    const int w = timeseries::windowWidth(avail.width(), need.width(), room);
    const int h = std::min(avail.height(), std::max(need.height(), avail.height() * 3 / 4));
    resize(w, h);
    // The time series takes three fifths of the width, the Allan view the rest.
    widget_->splitter->setSizes({3 * w / 5, 2 * w / 5});
    // Beside the main window where it fits, else against the screen's right
    // edge; always wholly on the screen.
    const std::optional<QRect> main =
        mainwin ? std::optional(mainwin->frameGeometry()) : std::nullopt;
    move(placeBesideMain(avail, main, QSize(w, h), QSize(0, 0)).topLeft);
}
