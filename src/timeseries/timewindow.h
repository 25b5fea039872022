// The time-series window: the measured wavelength (or, in relative mode, its
// deviation from the reference) against time, in a unit of the window's own.
// It also carries the "Fast" and "Faster" switches of the measurement cycle.
//
// WmTimeWidget holds the plot, the Allan view beside it, the two control
// groups and the buttons;
// WmTimeWindow is the top-level window around it. The measurement cycle hands
// each point to addPoint (through the hook the start-up installs).
#pragma once

#include "timeseries/allan_logic.h"
#include "timeseries/timeseries_logic.h"

#include <QWidget>

#include <string>

struct Wmv;
class QCheckBox;
class QSplitter;
class WmAllanView;
template <typename T> class QFutureWatcher;
class QComboBox;
class QCustomPlot;
class QCPGraph;
class QDoubleSpinBox;
class QGroupBox;
class QPushButton;
class QTimer;

class WmTimeWidget : public QWidget {
    Q_OBJECT
public:
    // Switches fast mode and the instrument-side mode off.
    explicit WmTimeWidget(Wmv& wmv, QWidget* parent = nullptr);

    // A point at wall-clock time t (s); v is the raw wavelength, or the raw
    // deviation from relwavelength in relative mode.
    void addPoint(double t, double v);
    void updateplot();
    void range_change();
    void do_tfix(int state);
    void do_yfix(int state);
    void DoYUnits(const std::string& unit);
    void Clear();
    void ResetYrange();
    void fastModeChanged(int state);
    void ultrafastModeChanged(int state);
    void PauseTime();
    void AbortTime();
    // Brings the Fast and Faster boxes in step with the flags (the server can
    // switch fast mode while the window is open).
    void syncModeBoxes();
    // Starts an Allan computation on a copy of the points when new points came
    // in (or the unit or scale changed) and none is running; the view shows
    // the result when it is done. A timer calls it twice a second.
    void refreshAllan();

    const timeseries::Store& store() const { return store_; }
    const std::string& Yunits() const { return Yunits_; }
    const std::string& vstr() const { return vstr_; }
    bool tfix() const { return tfix_; }
    bool yfix() const { return yfix_; }

    QCustomPlot* plot = nullptr;
    QCPGraph* curve = nullptr;
    QGroupBox* timeGroup = nullptr;
    QDoubleSpinBox* spanBox = nullptr;
    QCheckBox* fastBox = nullptr;
    QCheckBox* fasterBox = nullptr;
    QCheckBox* tfixBox = nullptr;
    QGroupBox* valueGroup = nullptr;
    QDoubleSpinBox* centreBox = nullptr;
    QDoubleSpinBox* halfBox = nullptr;
    QComboBox* unitBox = nullptr;
    QCheckBox* yfixBox = nullptr;
    QSplitter* splitter = nullptr;
    WmAllanView* allan = nullptr;
    QCheckBox* allanBox = nullptr;
    QPushButton* clearButton = nullptr;
    QPushButton* pauseButton = nullptr;
    QPushButton* exitButton = nullptr;

private:
    void buildPlot();
    QGroupBox* buildTimeGroup();
    QGroupBox* buildValueGroup();
    AirState air() const;
    void labelValueAxis();
    timeseries::Range boxRange() const;
    // The default value range in the window's unit (nm, THz or wavenumbers).
    timeseries::Range defaultRange() const;
    void setBoxRange(const timeseries::Range& r);

    Wmv& wmv_;
    timeseries::Store store_;
    std::string Yunits_;
    std::string vstr_;
    bool tfix_ = false;
    bool yfix_ = false;
    QTimer* sync_ = nullptr;
    QTimer* allanTimer_ = nullptr;
    QFutureWatcher<timeseries::AllanResult>* allanWatch_ = nullptr;
    // Points arrived since the Allan view's last computation.
    bool allanDirty_ = true;
    // Counts changes that make a result computed before them wrong (points
    // cleared, another unit or scale); allanRunning_ is the count the
    // computation on the pool started from.
    unsigned allanGeneration_ = 0;
    unsigned allanRunning_ = 0;
    void invalidateAllan();
};

class WmTimeWindow : public QWidget {
    Q_OBJECT
public:
    // mainwin: the main window (may be null). The window opens wholly on the
    // main window's screen, beside the main window where it fits.
    WmTimeWindow(Wmv& wmv, QWidget* mainwin);
    WmTimeWidget* widget() const { return widget_; }

private:
    void placeOnScreen(QWidget* mainwin);

    WmTimeWidget* widget_;
};
