// The calibration window's plot on QCustomPlot.
//
// WmCalCanvas is the figure with two stacked panels sharing the wavelength
// axis: the upper one (known against measured wavelength) and the lower one
// (residuals). WmPlotCalCanvas adds the series: the diagonal of the current
// scale, the residual panel's reference lines and the points' markers.
#pragma once

#include <qcustomplot.h>

#include <QColor>
#include <QSize>

#include <vector>

struct Wmv;

class WmCalCanvas : public QCustomPlot {
    Q_OBJECT
public:
    // width and height of the figure in inches (4 x 4 unless given).
    explicit WmCalCanvas(Wmv& wmv, QWidget* parent = nullptr, double widthInches = 4.0,
                         double heightInches = 4.0);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Builds the series (nothing in this class).
    virtual void initialise() {}

    QCPAxisRect* upper() const { return upper_; }
    QCPAxisRect* lower() const { return lower_; }

protected:
    Wmv& wmv_;
    QCPAxisRect* upper_ = nullptr;
    QCPAxisRect* lower_ = nullptr;
    QColor bgnd_;
    QColor axcol_;
    QColor plotcol_;

private:
    double dpi() const;
    double widthInches_;
    double heightInches_;
};

class WmPlotCalCanvas : public WmCalCanvas {
    Q_OBJECT
public:
    using WmCalCanvas::WmCalCanvas;

    // Diagonal of the current scale over the sensor, the residual panel's
    // lines at 0 and +-0.001 nm, its range +-residrange, and empty markers.
    void initialise() override;
    // The points: upper (calibo, calibk), lower (calibo, calibr limited to
    // +-residrange); then a replot.
    void calPlot();

    QCPGraph* diagonal() const { return diagonal_; }
    QCPGraph* upperMarkers() const { return upperMarkers_; }
    QCPGraph* lowerMarkers() const { return lowerMarkers_; }

private:
    QCPGraph* diagonal_ = nullptr;
    QCPGraph* upperMarkers_ = nullptr;
    QCPGraph* lowerMarkers_ = nullptr;
};
