// The HDR window: captures one sensor row at five exposures spaced by factors
// of ten, subtracts a background taken at the same exposures with the laser
// blocked, stitches the five spectra into one decibel scale (hdr_logic.h),
// plots the stitched and the smoothed curve, and saves everything to a text
// file.
//
// WmHDRWidget holds the buttons and the capture; WmHDRWindow is the top-level
// window around it. While continuous capture is on (wmv.hdractive), the
// measurement cycle calls get_hdr after every displayed measurement.
#pragma once

#include "measureui/plotcanvas.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class Wavemeter;
class QPushButton;

// Figure with grey frame, ticks in dB and grey axis titles.
class WmHDRCanvas : public WmCanvas {
    Q_OBJECT
public:
    WmHDRCanvas(const Wmv& wmv, QWidget* parent = nullptr);
};

// The two curves: stitched (light) and smoothed (dark).
class WmPlotHDRCanvas : public WmHDRCanvas {
    Q_OBJECT
public:
    WmPlotHDRCanvas(const Wmv& wmv, QWidget* parent = nullptr);
    // x axis from the raw wavelengths x, y from -80 to 0 dB, two empty curves.
    void initialise(const std::vector<double>& x);
    // Shows the latest curves (replacing the data of the two existing ones).
    void HDRplot(const std::vector<double>& final, const std::vector<double>& smooth);

    QCPGraph* stitched() const { return stitched_; }
    QCPGraph* smoothed() const { return smoothed_; }

private:
    QVector<double> x_;
    QCPGraph* stitched_ = nullptr;
    QCPGraph* smoothed_ = nullptr;
};

class WmHDRWidget : public QWidget {
    Q_OBJECT
public:
    WmHDRWidget(Wmv& wmv, Wavemeter& wm, QWidget* parent = nullptr);

    // The five exposure times (ms) the sensor makes for the five shutter
    // widths at the measurement's read-out width, each limited to maxshutter
    // as the driver limits it: the times the levels are scaled by.
    std::vector<double> TimesHDR() const;
    struct Spectra {
        std::vector<std::vector<double>> x;
        std::vector<std::vector<double>> y;
        std::vector<double> times; // exposure of each, ms (TimesHDR when captured)
    };
    // Captures the five spectra of wmv.row, then sends wmv.sw again.
    // ReadoutError when a readout fails (sw is sent again first).
    Spectra SpectraHDR();
    // Asks the user to block the laser and captures the five backgrounds.
    // False when cancelled (continuous capture is then toggled) or failed.
    bool BgndHDR();
    // One complete capture: spectra, background if missing, stitching, plot.
    // False when it did not complete (the previous curves stay).
    bool get_hdr();
    void SaveHDR();
    void GoStopHDR();
    void AbortHDR();

    // Dialog stand-ins for tests. askBlockLaser: true to go on (empty: the
    // question box). askSaveFile: the chosen path, empty when cancelled
    // (empty hook: the save dialog). tell: a message for the user (empty:
    // an information box).
    std::function<bool()> askBlockLaser;
    std::function<QString()> askSaveFile;
    std::function<void(const QString&)> tell;

    WmPlotHDRCanvas* canvas = nullptr;
    QPushButton* singleButton = nullptr;
    QPushButton* bgndButton = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* goButton = nullptr;
    QPushButton* exitButton = nullptr;

private:
    void showGoStop();
    void message(const QString& text);
    Spectra capture();

    Wmv& wmv_;
    Wavemeter& wm_;
    std::vector<double> bgndTimes_; // exposures of the background, ms
};

class WmHDRWindow : public QWidget {
    Q_OBJECT
public:
    // mainwin: the main window (may be null). The window opens wholly on its
    // screen, beside it where it fits.
    WmHDRWindow(Wmv& wmv, Wavemeter& wm, QWidget* mainwin);
    WmHDRWidget* widget() const { return widget_; }

private:
    WmHDRWidget* widget_;
};
