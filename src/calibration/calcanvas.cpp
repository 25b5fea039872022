/*
 * Draws the calibration check as two stacked panels over one wavelength axis: new against old
 * wavelength above, their difference below. The base canvas builds the layout and colours; the
 * plotting class adds fixed reference lines in initialise and refills two marker graphs in
 * calPlot. A range change on the upper wavelength axis is passed to the lower one, not the other
 * way round. Data, limits and the residual range are read from the shared wmv at the time of each
 * call.
 */
#include "calibration/calcanvas.h"

#include "analysis/scale.h"
#include "calibration/calfit.h"
#include "core/wmv.h"
#include "measureui/plotcanvas.h"

#include <algorithm>

namespace {

void styleAxis(QCPAxis* axis, const QColor& c) {
    axis->setBasePen(QPen(c, 1));
    axis->setTickPen(QPen(c));
    axis->setSubTickPen(QPen(c));
    axis->setLabelColor(c);
    axis->setTickLabelColor(c);
    axis->grid()->setVisible(false);
}

// Both ends of the wavelength axis: the smaller and the larger of minlambda and maxlambda.
QCPRange lambdaRange(const Wmv& v) {
    double lo = std::min(v.minlambda, v.maxlambda);
    double hi = std::max(v.minlambda, v.maxlambda);
    // Equal limits would give an axis of zero width, which QCustomPlot rejects; 600 and 600 become
    // 600 to 601.
    if (!(hi > lo)) hi = lo + 1.0;
    return QCPRange(lo, hi);
}

QCPGraph* markers(QCPAxisRect* r, const QColor& c) {
    QCPGraph* g = r->parentPlot()->addGraph(r->axis(QCPAxis::atBottom), r->axis(QCPAxis::atLeft));
    g->setLineStyle(QCPGraph::lsNone);
    g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, c, c, 7));
    return g;
}

// Two points are enough for a straight line. The final true tells QCustomPlot that the keys are
// already sorted, which holds because lambdaRange puts the smaller limit first.
QCPGraph* hline(QCPAxisRect* r, double y, const QCPRange& x, const QPen& pen) {
    QCPGraph* g = r->parentPlot()->addGraph(r->axis(QCPAxis::atBottom), r->axis(QCPAxis::atLeft));
    g->setPen(pen);
    g->setData({x.lower, x.upper}, {y, y}, true);
    return g;
}

} // namespace

// ---------------------------------------------------------------- WmCalCanvas

WmCalCanvas::WmCalCanvas(Wmv& wmv, QWidget* parent, double widthInches, double heightInches)
    : QCustomPlot(parent), wmv_(wmv), widthInches_(widthInches), heightInches_(heightInches) {
    const QColor window = parent ? parent->palette().window().color() : QColor(Qt::white);
    bgnd_ = literalColour(wmv.bgndcol, window);
    axcol_ = literalColour(wmv.axcol, QColor::fromRgbF(0.5, 0.5, 0.5));
    plotcol_ = literalColour(wmv.plotcol, QColor::fromRgbF(0.953, 0.494, 0.5));
    setBackground(QBrush(bgnd_));
    setStyleSheet(QStringLiteral("border: 2px solid %1").arg(bgnd_.name()));

    upper_ = axisRect();
    // QCustomPlot comes with one axis rect, used as the upper panel. The second goes into row 1
    // beneath it, and zero row spacing lets the frames meet.
    lower_ = new QCPAxisRect(this);
    plotLayout()->addElement(1, 0, lower_);
    plotLayout()->setRowSpacing(0);
    // Both panels keep their left and right edges in line.
    auto* group = new QCPMarginGroup(this);
    for (QCPAxisRect* r : {upper_, lower_}) {
        r->setBackground(QBrush(Qt::white));
        r->setMarginGroup(QCP::msLeft | QCP::msRight, group);
        for (QCPAxis* a : r->axes())
            styleAxis(a, axcol_);
        // Four frame lines: the top and right axes carry no ticks or labels.
        for (QCPAxis::AxisType t : {QCPAxis::atTop, QCPAxis::atRight}) {
            QCPAxis* a = r->axis(t);
            a->setVisible(true);
            a->setTicks(false);
            a->setTickLabels(false);
        }
        r->axis(QCPAxis::atLeft)->setNumberFormat(QStringLiteral("gb"));
    }
    QCPAxis* ux = upper_->axis(QCPAxis::atBottom);
    ux->setTicks(false);
    ux->setTickLabels(false);
    upper_->axis(QCPAxis::atLeft)->setLabel(QString::fromUtf8("\u03BB (nm, new)"));
    // With the g format, precision counts significant digits: 7 digits show a value such as
    // 632.9914 nm down to 0.0001 nm.
    upper_->axis(QCPAxis::atLeft)->setNumberPrecision(7);
    lower_->axis(QCPAxis::atBottom)->setLabel(QString::fromUtf8("\u03BB (nm, old)"));
    lower_->axis(QCPAxis::atBottom)->setNumberPrecision(7);
    lower_->axis(QCPAxis::atLeft)->setLabel(QString::fromUtf8("d\u03BB (nm)"));
    // Both panels follow the same wavelength range.
    connect(upper_->axis(QCPAxis::atBottom), QOverload<const QCPRange&>::of(&QCPAxis::rangeChanged),
            lower_->axis(QCPAxis::atBottom), QOverload<const QCPRange&>::of(&QCPAxis::setRange));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

double WmCalCanvas::dpi() const {
    const int d = logicalDpiX();
    // Falls back to 96 when the device reports no usable resolution, so the size hint cannot
    // collapse to zero for that reason; 5 inches then give 480 pixels.
    return d > 0 ? d : 96.0;
}

QSize WmCalCanvas::sizeHint() const {
    return QSize(static_cast<int>(widthInches_ * dpi()), static_cast<int>(heightInches_ * dpi()));
}

QSize WmCalCanvas::minimumSizeHint() const {
    return QSize(240, 240);
}

// ------------------------------------------------------------ WmPlotCalCanvas

void WmPlotCalCanvas::initialise() {
    // Deletes every graph, including those that diagonal_ and the marker pointers still refer to,
    // so these must be reassigned below before anything uses them.
    clearGraphs();
    const QCPRange xr = lambdaRange(wmv_);
    // Upper panel: the diagonal, on which a point lies when known and measured agree.
    diagonal_ = addGraph(upper_->axis(QCPAxis::atBottom), upper_->axis(QCPAxis::atLeft));
    QPen dashed(Qt::red, 1, Qt::DashLine);
    diagonal_->setPen(dashed);
    QVector<double> lam;
    lam.reserve(wmv_.sensorwidth);
    for (int c = 0; c < wmv_.sensorwidth; ++c)
        lam.push_back(scalex(wmv_.qcal, c));
    // The same vector serves as x and y, which puts each sensor column's wavelength on the
    // diagonal. The false makes QCustomPlot sort the points, as wavelength may fall with rising
    // column number.
    diagonal_->setData(lam, lam, false);
    upper_->axis(QCPAxis::atBottom)->setRange(xr);
    upper_->axis(QCPAxis::atLeft)->setRange(wmv_.minlambda, wmv_.maxlambda);

    // Lower panel: zero and +-1 pm.
    hline(lower_, 0.0, xr, QPen(bgnd_, 1, Qt::SolidLine));
    hline(lower_, 0.001, xr, QPen(bgnd_, 1, Qt::DashLine));
    hline(lower_, -0.001, xr, QPen(bgnd_, 1, Qt::DashLine));
    const double rr = wmv_.residrange;
    QCPAxis* ry = lower_->axis(QCPAxis::atLeft);
    ry->setRange(-rr, rr);
    // A text ticker draws ticks just where they are added, here at both ends of the residual
    // range: a residrange of 0.005 is labelled -0.005 and 0.005.
    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    ticker->addTick(-rr, QString::number(-rr, 'g', 3));
    ticker->addTick(rr, QString::number(rr, 'g', 3));
    ry->setTicker(ticker);
    ry->setSubTicks(false);
    lower_->axis(QCPAxis::atBottom)->setRange(xr);

    // Created after the reference lines, so the markers are drawn on top of them. A non-null
    // upperMarkers_ also tells calPlot that the set-up is done.
    upperMarkers_ = markers(upper_, plotcol_);
    lowerMarkers_ = markers(lower_, plotcol_);
    replot();
}

void WmPlotCalCanvas::calPlot() {
    // The set-up happens on the first plot. Later calls replace the marker data alone, so changed
    // limits or a changed residrange do not move the axes until initialise runs again.
    if (!upperMarkers_) initialise();
    const auto& o = wmv_.calibo;
    const auto& k = wmv_.calibk;
    // Uses the same residrange that sets the lower axis in initialise; the two need to agree for
    // the clipped values to match the visible range.
    const auto r = clipResiduals(wmv_.calibr, wmv_.residrange);
    // The three lists run in parallel: element i of calibo is the x value for element i of calibk
    // above and of the residuals below. setData sorts by x and keeps the pairs together, so the
    // order of the points does not matter.
    const QVector<double> xo(o.begin(), o.end());
    upperMarkers_->setData(xo, QVector<double>(k.begin(), k.end()));
    lowerMarkers_->setData(xo, QVector<double>(r.begin(), r.end()));
    replot();
}
