/*
 * Draws an Allan result on a log-log plot with error bars, a guide line and a text summary. The
 * constructor builds the graphs and controls once; showResult then replaces the data, ranges and
 * text together from the result it is handed. Changing the scale box computes nothing here: it
 * emits scaleChanged, and the plot stays as it was until showResult is called again.
 */
#include "timeseries/allanview.h"

#include "analysis/fractional.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QString num(double v) {
    return QString::number(v, 'g', 3);
}

// "1.23e-09" or "0.961 pm", the number and its unit never split across lines.
QString withUnit(double v, const std::string& unit) {
    return unit.empty() ? num(v) : num(v) + QChar(0x00A0) + QString::fromStdString(unit);
}

// [lo, hi] widened about its middle (on a log scale) to two decades at
// least, so that a log axis keeps decade ticks.
QCPRange decades(double lo, double hi) {
    // Example: 1 to 4 has ratio 4, so f is 5 and the range becomes 0.2 to 20. Both limits must be
    // positive.
    const double ratio = hi / lo;
    if (!(ratio < 100.0)) return QCPRange(lo, hi);
    const double f = std::sqrt(100.0 / ratio);
    return QCPRange(lo / f, hi * f);
}

} // namespace

WmAllanView::WmAllanView(QWidget* parent) : QWidget(parent) {
    plot = new QCustomPlot(this);
    plot->setBackground(Qt::white);
    plot->setContextMenuPolicy(Qt::NoContextMenu);
    plot->setMinimumSize(280, 220);
    for (QCPAxis* a : {plot->xAxis, plot->yAxis}) {
        a->setScaleType(QCPAxis::stLogarithmic);
        QSharedPointer<QCPAxisTickerLog> ticker(new QCPAxisTickerLog);
        a->setTicker(ticker);
        a->setNumberFormat(QStringLiteral("gb"));
        a->setNumberPrecision(3);
        a->grid()->setSubGridVisible(true);
    }
    plot->xAxis->setLabel(QStringLiteral("Averaging time \u03C4 (s)"));

    // Added before the points so that the measured curve is drawn over it.
    guide = plot->addGraph();
    QPen gp(QColor(150, 150, 150));
    gp.setStyle(Qt::DashLine);
    gp.setWidthF(1.2);
    guide->setPen(gp);
    guide->setName(QStringLiteral("\u03C4\u207B\u00BD (white frequency noise)"));

    points = plot->addGraph();
    QPen pp(QColor(31, 90, 168));
    pp.setWidthF(1.5);
    points->setPen(pp);
    points->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 6));
    points->setName(QStringLiteral("Overlapping Allan deviation"));
    bars = new QCPErrorBars(plot->xAxis, plot->yAxis);
    // Error bars carry no positions of their own: they are matched to this graph's points by
    // index, so both need data of the same length and order.
    bars->setDataPlottable(points);
    bars->setPen(pp);
    bars->removeFromLegend();

    // The legend sits in a row of its own under the plot: inside, it would
    // cover points whichever way the curve runs.
    plot->legend->setVisible(true);
    plot->legend->setFont(font());
    plot->legend->setBorderPen(Qt::NoPen);
    plot->legend->setFillOrder(QCPLayoutGrid::foRowsFirst);
    auto* legendRow = new QCPLayoutGrid;
    plot->plotLayout()->addElement(1, 0, legendRow);
    legendRow->setMargins(QMargins(0, 0, 0, 4));
    // Adding the legend here also takes it out of the inset layout of the axis rect, where it sits
    // by default.
    legendRow->addElement(0, 0, plot->legend);
    // The tiny stretch factor leaves nearly all spare height to the plot.
    plot->plotLayout()->setRowStretchFactor(1, 0.001);

    scaleBox = new QComboBox(this);
    // The order matters: scale() reads index 1 as the absolute scale and setUnit renames that same
    // entry.
    scaleBox->addItem(QStringLiteral("Fractional"));
    scaleBox->addItem(QStringLiteral("pm"));
    summary = new QLabel(this);
    summary->setWordWrap(true);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plot, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Allan deviation in"), this));
    row->addWidget(scaleBox);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addWidget(summary);
    connect(scaleBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int) { emit scaleChanged(); });
    // Gives the empty view its axes and waiting text; this counts as a result, so shown() is
    // already 1 after construction.
    showResult(timeseries::AllanResult{});
}

void WmAllanView::setUnit(const std::string& unit) {
    const std::string u = stability::absoluteUnit(stability::quantityOf(unit));
    // A unit with no absolute counterpart is shown under its own name. Renaming the entry leaves
    // the selection alone, so scaleChanged is not emitted.
    scaleBox->setItemText(1, QString::fromStdString(u.empty() ? unit : u));
}

timeseries::AllanScale WmAllanView::scale() const {
    return scaleBox->currentIndex() == 1 ? timeseries::AllanScale::Absolute
                                         : timeseries::AllanScale::Fractional;
}

void WmAllanView::showResult(const timeseries::AllanResult& r) {
    result_ = r;
    ++shown_;
    QVector<double> tau, sigma, minus, plus, gtau, gsig;
    for (const auto& p : r.points) {
        if (!(p.sigma > 0.0)) continue; // a log axis has no place for zero
        tau << p.tau;
        sigma << p.sigma;
        // The bars are lengths measured from the point, not limits, and are kept from going
        // negative.
        minus << std::max(0.0, p.sigma - p.lo);
        plus << std::max(0.0, p.hi - p.sigma);
    }
    // The flag promises sorted keys, which holds because the result's points come in increasing
    // tau.
    points->setData(tau, sigma, true);
    bars->setData(minus, plus);
    if (!tau.isEmpty()) {
        // The guide starts at the first point actually plotted, which may not be the first in the
        // result. whiteGuide reads just its tau and sigma.
        const timeseries::AllanPoint first{tau.front(), 0, sigma.front(), 0.0, 0.0};
        // Two ends are enough, since a power law is a straight line on log-log axes.
        gtau << tau.front() << tau.back();
        gsig << timeseries::whiteGuide(first, tau.front())
             << timeseries::whiteGuide(first, tau.back());
    }
    // Set even when both vectors are empty, which clears the guide of an earlier result.
    guide->setData(gtau, gsig, true);

    const QString what =
        r.scaleUnit.empty()
            ? QStringLiteral("Allan deviation \u03C3\u1D67(\u03C4)")
            : QStringLiteral("Allan deviation (%1)").arg(QString::fromStdString(r.scaleUnit));
    plot->yAxis->setLabel(what);
    if (!tau.isEmpty()) {
        double lo = sigma.front(), hi = sigma.front();
        for (int i = 0; i < tau.size(); ++i) {
            // A lower bar end at zero or below has no place on the log axis, so the point itself
            // then sets the limit.
            lo = std::min(lo, sigma[i] - minus[i] > 0.0 ? sigma[i] - minus[i] : sigma[i]);
            hi = std::max(hi, sigma[i] + plus[i]);
        }
        // The guide falls as tau grows, so its last value is its lowest and its first its highest.
        lo = std::min(lo, gsig.back());
        hi = std::max(hi, gsig.front());
        // The margin keeps the end points off the frame. A single point at 1 s gives 0.625 to 1.6,
        // which decades widens to 0.1 to 10.
        plot->xAxis->setRange(decades(tau.front() / 1.6, tau.back() * 1.6));
        plot->yAxis->setRange(decades(lo / 2.0, hi * 2.0));
    } else {
        plot->xAxis->setRange(0.01, 100.0);
        plot->yAxis->setRange(1e-12, 1e-6);
    }

    QString text;
    // This tests the result's points, not the plotted ones: if every sigma is zero the plot is
    // empty but the statistics are still written.
    if (r.points.empty()) {
        text = r.used < 2 ? QStringLiteral("Allan deviation: waiting for readings")
                          : QStringLiteral("Allan deviation: too few evenly spaced readings");
    } else {
        QStringList parts;
        if (r.stdev)
            parts << QStringLiteral("Standard deviation %1").arg(withUnit(*r.stdev, r.scaleUnit));
        if (r.drift)
            parts << QStringLiteral("drift\u00A0%1/s").arg(withUnit(*r.drift, r.scaleUnit));
        text = parts.join(QStringLiteral(", "));
        text += QStringLiteral("\n%1 readings in %2 run%3, \u03C4\u2080 %4 s")
                    .arg(r.used)
                    .arg(r.runs)
                    .arg(r.runs == 1 ? QString() : QStringLiteral("s"))
                    .arg(num(r.tau0));
    }
    summary->setText(text);
    // Queued, so several updates before the next event loop pass cost one redraw; when resultShown
    // is emitted the data is set but the redraw may still be pending.
    plot->replot(QCustomPlot::rpQueuedReplot);
    emit resultShown();
}
