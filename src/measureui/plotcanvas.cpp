/*
 * Draws the spectrum line and two small spot images, converting raw wavelengths to the unit on
 * display. initialise builds line, axes and insets from the shared Wmv settings, and zoomPlot then
 * narrows the x axis. After that, setInsetImage parks images until updatePlot copies them in
 * together with new line values, and normally only the live layer is redrawn. The display values
 * in xu_ and the direction flag descending_ must always describe the same columns as the values
 * passed to updatePlot. Insets are positioned after each layout pass, since their place depends on
 * where the plot area ended up.
 */
#include "measureui/plotcanvas.h"

#include "analysis/scale.h"
#include "analysis/units.h"
#include "core/wmvair.h"
#include "measure/plotzoom.h"

#include <algorithm>
#include <cmath>

namespace {

const QColor kLabelGrey = QColor::fromRgbF(0.3, 0.3, 0.3);
const QColor kFrameGrey = QColor::fromRgbF(0.5, 0.5, 0.5);

// Indexed by wmv_.unitidx. initX clamps the index to 0..4, so the table and that clamp have to
// change together.
const char* const kXTitles[] = {"nm (vac)", "nm (air)", "nm (raw)", "THz", "cm\u00AF\u00B9"};

// Translates matplotlib-style marker codes. Any other text, including an empty string, gives no
// markers.
QCPScatterStyle::ScatterShape markerShape(const std::string& m) {
    if (m == "o") return QCPScatterStyle::ssCircle;
    if (m == ".") return QCPScatterStyle::ssDot;
    if (m == "+") return QCPScatterStyle::ssPlus;
    if (m == "x") return QCPScatterStyle::ssCross;
    if (m == "s") return QCPScatterStyle::ssSquare;
    if (m == "d" || m == "D") return QCPScatterStyle::ssDiamond;
    if (m == "^") return QCPScatterStyle::ssTriangle;
    if (m == "v") return QCPScatterStyle::ssTriangleInverted;
    if (m == "*") return QCPScatterStyle::ssStar;
    return QCPScatterStyle::ssNone;
}

// Unknown or empty text gives NoPen, which applyLineStyle also uses as the sign to stop connecting
// the points.
Qt::PenStyle penStyle(const std::string& s) {
    if (s == "--") return Qt::DashLine;
    if (s == ":") return Qt::DotLine;
    if (s == "-.") return Qt::DashDotLine;
    if (s == "-") return Qt::SolidLine;
    return Qt::NoPen;
}

void styleFrameAxis(QCPAxis* axis) {
    QPen frame(kFrameGrey, 0.1);
    axis->setBasePen(frame);
    axis->setTickPen(QPen(kFrameGrey));
    axis->setSubTickPen(QPen(kFrameGrey));
    axis->setLabelColor(kLabelGrey);
    axis->setTickLabelColor(kLabelGrey);
    axis->grid()->setVisible(false);
}

} // namespace

// The scale is the smaller of the two box-to-image ratios, so neither side overflows. On a 600 x
// 400 figure the box is 60 x 40; a 20 x 10 image gets min(3, 4) = 3 and becomes 60 x 30. An empty
// image gets the whole box, which also avoids dividing by zero.
QSizeF insetSize(double figWidth, double figHeight, int cols, int rows) {
    const double boxW = 0.1 * figWidth;
    const double boxH = 0.1 * figHeight;
    if (cols <= 0 || rows <= 0) return QSizeF(boxW, boxH);
    const double px = std::min(boxW / cols, boxH / rows);
    return QSizeF(px * cols, px * rows);
}

// Tries a numeric colour first, then a name Qt recognises, then the fallback. Components are
// clamped because QColor::fromRgbF expects values from 0 to 1.
QColor literalColour(const ConfigLiteral& lit, const QColor& fallback) {
    if (auto rgb = literalRgb(lit))
        return QColor::fromRgbF(std::clamp((*rgb)[0], 0.0, 1.0), std::clamp((*rgb)[1], 0.0, 1.0),
                                std::clamp((*rgb)[2], 0.0, 1.0));
    if (lit.kind == ConfigLiteral::Kind::Text) {
        QColor c(QString::fromStdString(lit.text));
        if (c.isValid()) return c;
    }
    return fallback;
}

// ---------------------------------------------------------------- WmCanvas

WmCanvas::WmCanvas(QWidget* parent, double widthInches, double heightInches, const QColor& bgnd)
    : QCustomPlot(parent), figsize_(widthInches, heightInches) {
    setBackground(QBrush(bgnd));
    setStyleSheet(QStringLiteral("border: 2px solid %1").arg(bgnd.name()));
    for (QCPAxis* axis : axisRect()->axes())
        styleFrameAxis(axis);
    // Four frame lines: the top and right axes carry no ticks or labels.
    for (QCPAxis* axis : {xAxis2, yAxis2}) {
        axis->setVisible(true);
        axis->setTicks(false);
        axis->setTickLabels(false);
    }
    yAxis->setTicks(false);
    yAxis->setTickLabels(false);
    xAxis->setLabel(QString::fromUtf8("\u03BB"));
    yAxis->setLabel(QStringLiteral("Intensity"));
    xAxis->setLabelColor(kFrameGrey);
    yAxis->setLabelColor(kFrameGrey);
    setNoAntialiasingOnDrag(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Falls back to 96 so that sizeInches never divides by zero.
double WmCanvas::dpi() const {
    const int d = logicalDpiX();
    return d > 0 ? d : 96.0;
}

// At 96 dpi the default 6 x 4 inch figure asks for 576 x 384 pixels.
QSize WmCanvas::sizeHint() const {
    return QSize(static_cast<int>(figsize_.width() * dpi()),
                 static_cast<int>(figsize_.height() * dpi()));
}

// Until the widget is visible its pixel size says nothing useful, so the requested figure size is
// returned instead.
QSizeF WmCanvas::sizeInches() const {
    if (width() <= 0 || height() <= 0 || !isVisible()) return figsize_;
    return QSizeF(width() / dpi(), height() / dpi());
}

// ------------------------------------------------------------ WmPlotCanvas

WmPlotCanvas::WmPlotCanvas(Wmv& wmv, QWidget* parent, double widthInches, double heightInches)
    : WmCanvas(parent, widthInches, heightInches,
               literalColour(wmv.bgndcol,
                             parent ? parent->palette().window().color() : QColor(Qt::white))),
      wmv_(wmv) {
    addLayer(QStringLiteral("live"), layer(QStringLiteral("main")), QCustomPlot::limAbove);
    live_ = layer(QStringLiteral("live"));
    // A buffered layer has its own paint buffer, which is what lets updatePlot redraw the line and
    // insets without the axes.
    live_->setMode(QCPLayer::lmBuffered);
    wmv_.fig = this;
    // afterLayout fires during a replot once the layout is done and before the layers are drawn,
    // so the insets are positioned in time for the same drawing.
    connect(this, &QCustomPlot::afterLayout, this, [this] { placeInsets(); });
}

void WmPlotCanvas::placeInsets() {
    // The insets are placed in fractions of the figure (left edge x2dref or
    // x2dmain, bottom edge at 0.85, 0.1 wide and high); the inset layout
    // counts in fractions of the plot area, so convert once the plot area's
    // place is known.
    // Fractions of the inset layout's own rectangle, which the layout turns
    // back into pixels.
    QCPLayoutInset* insets = axisRect()->insetLayout();
    const QRect r = insets->rect();
    // Both sizes are divisors or scales below; without an area there is nothing to place yet.
    if (r.width() <= 0 || r.height() <= 0 || width() <= 0 || height() <= 0) return;
    const double w = width();
    const double h = height();
    for (int i = 0; i < insets->elementCount(); ++i) {
        QCPLayoutElement* el = insets->elementAt(i);
        double left = 0.0;
        QCPColorMap* map = nullptr;
        if (el == refRect_) {
            left = wmv_.x2dref;
            map = refMap_;
        } else if (el == mainRect_) {
            left = wmv_.x2dmain;
            map = mainMap_;
        } else {
            // The inset layout can hold other elements, such as QCustomPlot's legend; they keep
            // their own placement.
            continue;
        }
        // Square pixels: the image fills as much of its 0.1 x 0.1 box as
        // its shape allows, bottom edge on the box's bottom edge.
        const QSizeF box = insetSize(w, h, map->data()->keySize(), map->data()->valueSize());
        // Pixels count down from the top, so a bottom edge at 0.85 of the figure lies at 0.15 * h.
        // With h = 400 and a box 30 high, top is 60 - 30 = 30.
        const double top = 0.15 * h - box.height();
        insets->setInsetRect(i,
                             QRectF((left * w - r.left()) / r.width(), (top - r.top()) / r.height(),
                                    box.width() / r.width(), box.height() / r.height()));
    }
    // The layout pass has already run, so the new rectangles must be applied explicitly or they
    // would wait for the next one.
    insets->update(QCPLayoutElement::upLayout);
}

// Wavelengths scale with the multiplier, while frequency and wavenumber scale inversely: with
// wave_mult = 0.5 a wavelength is halved and a frequency doubled.
double WmPlotCanvas::displayFactor() const {
    const bool nm = !wmv_.units.empty() && wmv_.units[0] == 'n';
    return nm ? wmv_.wave_mult : 1.0 / wmv_.wave_mult;
}

std::vector<double> WmPlotCanvas::displayValues(const std::vector<double>& raw) const {
    const AirState air = airOf(wmv_);
    const double m = displayFactor();
    std::vector<double> out(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i)
        out[i] = RawToUnits(raw[i], wmv_.units, air) * m;
    return out;
}

// Uses wmv_.pltmkr as it stands, so ZoomShift swaps the marker before calling the canvas. Zoomed
// markers get an outline in the axis colour, unzoomed ones in the line colour.
void WmPlotCanvas::applyLineStyle(bool zoomed) {
    const QColor col = literalColour(wmv_.plotcol, QColor::fromRgbF(0.953, 0.494, 0.5));
    line_->setPen(QPen(col, 0.7, penStyle(wmv_.pltlinesty)));
    line_->setLineStyle(penStyle(wmv_.pltlinesty) == Qt::NoPen ? QCPGraph::lsNone
                                                               : QCPGraph::lsLine);
    QCPScatterStyle sc(markerShape(wmv_.pltmkr), wmv_.pltmkrsize);
    sc.setBrush(QBrush(col));
    if (zoomed)
        sc.setPen(QPen(literalColour(wmv_.axcol, kFrameGrey), 0.5));
    else
        sc.setPen(QPen(col));
    line_->setScatterStyle(sc);
}

// Pairs xu_ with yv up to the shorter length. QCustomPlot keeps graph data sorted by key, so
// falling values are stored reversed: keys 3, 2, 1 with values a, b, c become (1, c), (2, b), (3,
// a).
void WmPlotCanvas::setLineData(const std::vector<double>& yv) {
    const std::size_t n = std::min(xu_.size(), yv.size());
    auto data = line_->data();
    // An equal count is taken to mean equal keys. Whoever changes xu_ must therefore empty or
    // replace the graph's data, as zoomPlot and initialise do, or the old keys would remain.
    if (static_cast<std::size_t>(data->size()) == n) {
        // Keys are unchanged between display steps: only the values move.
        auto it = data->begin();
        if (descending_) {
            for (std::size_t i = n; i-- > 0; ++it)
                it->value = yv[i];
        } else {
            for (std::size_t i = 0; i < n; ++i, ++it)
                it->value = yv[i];
        }
        return;
    }
    QVector<QCPGraphData> pts(static_cast<int>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = descending_ ? n - 1 - i : i;
        pts[static_cast<int>(i)] = QCPGraphData(xu_[j], yv[j]);
    }
    // The points were built in ascending order, so true tells the container to skip sorting.
    data->set(pts, true);
}

void WmPlotCanvas::initialise(const std::vector<double>& x, const std::vector<double>& y,
                              double maxy) {
    // Computed before anything else: initX takes its range from xu_, and setLineData needs both
    // xu_ and descending_.
    xu_ = displayValues(x);
    descending_ = xu_.size() > 1 && xu_.front() > xu_.back();
    if (line_) removeGraph(line_);
    line_ = addGraph(xAxis, yAxis);
    line_->setLayer(live_);
    line_->setAdaptiveSampling(true);
    applyLineStyle(false);
    xAxis->setTickLength(0, 5); // ticks point outwards
    xAxis->setSubTickLength(0, 3);
    initX(x);
    // The linear setup runs first and initLogY then overrides its ticks, label and range when the
    // log scale is on.
    initY(maxy);
    if (wmv_.logy) initLogY(maxy);
    rebuildInsets();
    setLineData(wmv_.logy ? logIntensity(y) : y);
    // zoomPlot ends with its own replot. With fastzoom it also empties the line just filled, which
    // stays empty until the next updatePlot.
    if (wmv_.zoom != 1)
        zoomPlot();
    else
        replot();
}

void WmPlotCanvas::initX(const std::vector<double>& x) {
    const int idx = std::clamp(wmv_.unitidx, 0, 4);
    xAxis->setLabel(QString::fromUtf8(kXTitles[idx]));
    xAxis->setLabelColor(literalColour(wmv_.axcol, kFrameGrey));
    // Only a differing length triggers a new conversion, so after a unit change with the same
    // number of columns the caller must refresh xu_ first, as initialise does.
    if (xu_.size() != x.size()) xu_ = displayValues(x);
    if (!xu_.empty()) {
        const auto [lo, hi] = std::minmax_element(xu_.begin(), xu_.end());
        xAxis->setRange(*lo, *hi);
    }
    // Replaces the fixed three-label ticker that zoomPlot may have left behind.
    xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
    axisRect()->setMinimumMargins(QMargins(0, 0, 0, 0)); // zoomPlot widens them
    xAxis->setNumberFormat(QStringLiteral("g"));
    xAxis->setNumberPrecision(8);
}

void WmPlotCanvas::initY(double maxy) {
    yAxis->setTicks(false);
    yAxis->setTickLabels(false);
    yAxis->setLabel(QStringLiteral("Intensity"));
    yAxis->setLabelColor(literalColour(wmv_.axcol, kFrameGrey));
    yAxis->setRange(0.0, maxy);
}

// The axis itself stays linear, because the values plotted on it have already been through
// logIntensity. The fixed range of -35 to 0 matches the labels and makes maxy irrelevant.
void WmPlotCanvas::initLogY(double /*maxy*/) {
    QSharedPointer<QCPAxisTickerText> ticker(new QCPAxisTickerText);
    for (int t = 0; t >= -35; t -= 5)
        ticker->addTick(t, QString::number(t));
    yAxis->setTicker(ticker);
    yAxis->setTicks(true);
    yAxis->setTickLabels(true);
    yAxis->setLabel(QStringLiteral("LOG(intensity)"));
    yAxis->setLabelColor(literalColour(wmv_.axcol, kFrameGrey));
    yAxis->setRange(-35.0, 0.0);
}

// Recomputes the x range from column numbers through scalex. With fastzoom the line itself is
// rebuilt for the camera's window; otherwise the line keeps the full spectrum and only the visible
// range narrows.
void WmPlotCanvas::zoomPlot() {
    if (!line_) return;
    applyLineStyle(true);
    std::vector<double> cols;
    if (wmv_.fastzoom) {
        for (int c = wmv_.colstart; c <= wmv_.colstart + wmv_.ncols; ++c)
            cols.push_back(scalex(wmv_.qcal, c));
        xu_ = displayValues(cols);
        descending_ = xu_.size() > 1 && xu_.front() > xu_.back();
        // Forces setLineData to store new keys. A moved window can have the same number of
        // columns, and its values would otherwise land on the old wavelengths.
        line_->data()->clear();
    } else {
        for (int c = wmv_.zoomstart; c < wmv_.zoomstart + wmv_.zoomncols; ++c)
            cols.push_back(scalex(wmv_.qcal, c));
    }
    const std::vector<double> zu = wmv_.fastzoom ? xu_ : displayValues(cols);
    if (!zu.empty()) {
        const auto [lo, hi] = std::minmax_element(zu.begin(), zu.end());
        xAxis->setRange(*lo, *hi);
        const ZoomTicks t = zoomTicks(*lo, *hi);
        QSharedPointer<QCPAxisTickerText> ticker(new QCPAxisTickerText);
        int widest = 0;
        const QFontMetrics fm(xAxis->tickLabelFont());
        for (int i = 0; i < 3; ++i) {
            const QString label = QString::asprintf("%.2f", t.label[i]);
            ticker->addTick(t.pos[i], label);
            // Only the two end labels can reach past the plot area, so the middle one is not
            // measured.
            if (i != 1) widest = std::max(widest, fm.horizontalAdvance(label));
        }
        xAxis->setTicker(ticker);
        // The end labels are centred on the plot area's edges; a label that
        // would cross the widget's edge is not drawn, so keep half of the
        // widest one (and a little) free on both sides.
        const int side = widest / 2 + 4;
        axisRect()->setMinimumMargins(QMargins(side, 0, side, 0));
    }
    replot();
}

// Expects one value per entry of xu_, in the same column order. Before initialise has made a line
// it does nothing, and waiting images stay queued.
void WmPlotCanvas::updatePlot(const std::vector<double>& y) {
    if (!line_) return;
    setLineData(wmv_.logy ? logIntensity(y) : y);
    // An image is used up only while its inset is enabled; until then it waits and a newer one may
    // replace it.
    if (wmv_.show2d && pendingMain_.set) {
        applyInset(mainMap_, pendingMain_.img, pendingMain_.lo, pendingMain_.hi);
        pendingMain_.set = false;
    }
    if (wmv_.FitRef && pendingRef_.set) {
        applyInset(refMap_, pendingRef_.img, pendingRef_.lo, pendingRef_.hi);
        pendingRef_.set = false;
    }
    // A changed shape needs a new box, and boxes are computed only in the layout pass of a full
    // replot. The flag is cleared first so that later steps return to the fast path.
    if (shapeChanged_) {
        shapeChanged_ = false;
        replot(); // lays the insets out again
        return;
    }
    live_->replot();
}

void WmPlotCanvas::setInsetImage(bool reference, const WmImage16& img, double lo, double hi) {
    Pending& p = reference ? pendingRef_ : pendingMain_;
    p.img = img;
    p.lo = lo;
    // Keeps the grey range from being empty: a uniform image with lo = hi = 7 is shown on 7 ... 8.
    p.hi = hi > lo ? hi : lo + 1.0;
    p.set = true;
}

// Adds an axis rectangle with hidden axes and no margins to the plot area, so the image fills it.
// The position given here is provisional; placeInsets replaces it at the next layout.
QCPColorMap* WmPlotCanvas::makeInset(double left) {
    auto* rect = new QCPAxisRect(this, true);
    rect->setupFullAxesBox(false);
    for (QCPAxis* axis : rect->axes())
        axis->setVisible(false);
    rect->setMinimumMargins(QMargins(0, 0, 0, 0));
    rect->setAutoMargins(QCP::msNone);
    rect->setMargins(QMargins(0, 0, 0, 0));
    // An axis rectangle is at least 50 x 50 pixels unless told otherwise,
    // which would stretch a small inset's pixels.
    rect->setMinimumSize(1, 1);
    // The insets sit in the upper corners: bottom edge at 0.85, 0.1 high, so
    // their top is 0.05 below the top of the plot area.
    axisRect()->insetLayout()->addElement(rect, QRectF(left, 0.05, 0.1, 0.1));
    auto* map = new QCPColorMap(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
    map->setLayer(live_);
    map->setInterpolate(false); // nearest neighbour
    map->setGradient(QCPColorGradient(QCPColorGradient::gpGrayscale));
    map->setDataRange(QCPRange(0.0, 1.0));
    const int w = wmv_.fitwidth;
    const int h = wmv_.fitheight;
    map->data()->setSize(w, h);
    map->data()->setRange(QCPRange(0, w - 1), QCPRange(0, h - 1));
    // With the data range of 0 to 1 this shows as plain white until the first image arrives.
    map->data()->fill(1.0);
    // Cells are centred on whole numbers, so half a cell is added at each end: 20 columns need
    // -0.5 to 19.5 for the outer ones to show in full.
    rect->axis(QCPAxis::atBottom)->setRange(-0.5, w - 0.5);
    rect->axis(QCPAxis::atLeft)->setRange(-0.5, h - 0.5);
    return map;
}

void WmPlotCanvas::rebuildInsets() {
    // Insets are replaced on every initialise, as the figure's line is.
    for (QCPAxisRect** rect : {&mainRect_, &refRect_}) {
        if (*rect) {
            axisRect()->insetLayout()->take(*rect);
            // The colour map belongs to the plot but refers to this rectangle's axes, so it has to
            // go before the rectangle is deleted. plottables() returns its own list, which removal
            // does not disturb.
            for (QCPAbstractPlottable* p : (*rect)->plottables())
                removePlottable(p);
            delete *rect;
            *rect = nullptr;
        }
    }
    // Until these assignments the map pointers still refer to the maps removed above, so nothing
    // may use them in between.
    refMap_ = makeInset(wmv_.x2dref);
    refRect_ = refMap_->keyAxis()->axisRect();
    mainMap_ = makeInset(wmv_.x2dmain);
    mainRect_ = mainMap_->keyAxis()->axisRect();
    axisRect()->insetLayout()->simplify();
}

void WmPlotCanvas::applyInset(QCPColorMap* map, const WmImage16& img, double lo, double hi) {
    if (!map) return;
    const int rows = static_cast<int>(img.rows());
    const int cols = static_cast<int>(img.cols());
    QCPColorMapData* d = map->data();
    // The grid must match the image before the cells are written, since setCell ignores indices
    // outside it. Ranges follow the same half-cell rule as in makeInset.
    if (d->keySize() != cols || d->valueSize() != rows) {
        d->setSize(cols, rows);
        d->setRange(QCPRange(0, cols - 1), QCPRange(0, rows - 1));
        map->keyAxis()->setRange(-0.5, cols - 0.5);
        map->valueAxis()->setRange(-0.5, rows - 0.5);
        shapeChanged_ = true; // the inset's box follows the image's shape
    }
    // Value index 0 is the bottom of the inset: the patch's first row shows there.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            d->setCell(c, r, img(r, c));
    map->setDataRange(QCPRange(lo, hi));
}
