// Spectrum plot of the measurement widget, on QCustomPlot.
//
// WmCanvas is the figure: one plot area with grey frame and labels, sized in
// inches. WmPlotCanvas adds the spectrum line and two small image insets (the
// reference spot and the measured spot). A display step only refreshes the
// line and the insets: they live on their own buffered layer ("live"), which
// is replotted alone; axes, titles and ticks are redrawn only when an axis
// changes (initialise, initX, initY, initLogY, zoomPlot).
#pragma once

#include <qcustomplot.h>

#include "core/wmv.h"

#include <QColor>
#include <QSize>
#include <QSizeF>

#include <vector>

// Colour of a plot-colour literal (grey level, colour list, or colour name).
QColor literalColour(const ConfigLiteral& lit, const QColor& fallback);

// Size in pixels of an image inset of cols x rows pixels on a figure of the
// given size: the largest size with square pixels inside a box 0.1 of the
// figure's width and height.
QSizeF insetSize(double figWidth, double figHeight, int cols, int rows);

class WmCanvas : public QCustomPlot {
    Q_OBJECT
public:
    // width and height of the figure in inches; background from bgnd.
    explicit WmCanvas(QWidget* parent = nullptr, double widthInches = 6.0,
                      double heightInches = 4.0, const QColor& bgnd = QColor(Qt::white));

    QSize sizeHint() const override;
    QSizeF sizeInches() const;

protected:
    double dpi() const;
    QSizeF figsize_;
};

class WmPlotCanvas : public WmCanvas {
    Q_OBJECT
public:
    WmPlotCanvas(Wmv& wmv, QWidget* parent = nullptr, double widthInches = 6.0,
                 double heightInches = 4.0);

    // (Re)builds the line through the display values of x and y, the axes and
    // both insets for the current unit; zoomPlot when zoomed.
    void initialise(const std::vector<double>& x, const std::vector<double>& y, double maxy);
    void initX(const std::vector<double>& x);
    void initY(double maxy);
    void initLogY(double maxy);
    void zoomPlot();
    // Fast refresh of the line and the insets (one buffered layer, no full replot).
    void updatePlot(const std::vector<double>& y);

    // Image for an inset (top row first), grey scale lo ... hi. It shows with
    // the next updatePlot when the inset is refreshed (main: show2d, reference:
    // FitRef).
    void setInsetImage(bool reference, const WmImage16& img, double lo, double hi);

    // Display values of the line (the unit and multiplier of the readout).
    const std::vector<double>& xu() const { return xu_; }
    QCPGraph* line() const { return line_; }
    QCPColorMap* insetMap(bool reference) const { return reference ? refMap_ : mainMap_; }
    QCPLayer* liveLayer() const { return live_; }

private:
    double displayFactor() const;
    std::vector<double> displayValues(const std::vector<double>& raw) const;
    void applyLineStyle(bool zoomed);
    void rebuildInsets();
    void placeInsets();
    QCPColorMap* makeInset(double left);
    void applyInset(QCPColorMap* map, const WmImage16& img, double lo, double hi);
    void setLineData(const std::vector<double>& yv);

    Wmv& wmv_;
    QCPLayer* live_ = nullptr;
    QCPGraph* line_ = nullptr;
    QCPColorMap* mainMap_ = nullptr;
    QCPColorMap* refMap_ = nullptr;
    QCPAxisRect* mainRect_ = nullptr;
    QCPAxisRect* refRect_ = nullptr;
    std::vector<double> xu_;
    bool descending_ = false;   // xu falls with the column: data stored reversed
    bool shapeChanged_ = false; // an inset image changed shape: full replot
    struct Pending {
        bool set = false;
        WmImage16 img;
        double lo = 0.0;
        double hi = 1.0;
    } pendingMain_, pendingRef_;
};
