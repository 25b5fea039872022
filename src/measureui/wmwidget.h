// The measurement widget: the central part of the main window. It owns the
// 1 ms timer that drives the measurement cycle, the measurement panel's
// controls, the spectrum plot, the readout and the record file handling.
//
// The cycle itself (MeasureCycle, cycle.h) has no widgets; it calls back
// through MeasureView, which this widget implements. The measurement server
// and the main window call the public handlers below under the same names as
// the panel's controls. Check-box handlers take a Qt check state (0 off,
// 2 on) and set their box themselves, so a remote caller sees the panel
// follow.
//
// The main window lays out the groups and buttons (public members below) and
// builds the status strip; it fills statgood, statT, statP, rowSpinBox and
// rowAuto after creating them (they stay null until then and are skipped).
#pragma once

#include "measure/displaystep.h"
#include "measure/measureview.h"
#include "measure/plotzoom.h"

#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

struct Wmv;
class Wavemeter;
class MeasureCycle;
class MeasureLoop;
class Recorder;
class WmPlotCanvas;
class StretchedLabel;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class WmWidget : public QWidget, public MeasureView {
    Q_OBJECT
public:
    // Sets wmv.w = this, the cycle's start times and rate counter, builds the
    // panel and starts the 1 ms timer. The plot comes later (createPlot).
    WmWidget(Wmv& wmv, Wavemeter& wm, QWidget* parent = nullptr);
    ~WmWidget() override;

    MeasureCycle& cycle();
    // The 1 ms loop that runs the cycle (polls of the publisher join it).
    MeasureLoop& loop() { return *loop_; }
    Recorder& recorder() { return *recorder_; }
    Wmv& state() { return wmv_; }
    Wavemeter& device() { return wm_; }

    // Called on every tick after the cycle's step when the link is a network
    // link and a server port is configured (start-up wires WmServer::runQueued).
    void setServerPoll(std::function<void()> poll);

    // Windows that are not part of this widget. When a hook is empty the
    // handler says the window is not available yet. open* returns the window
    // (kept as a QPointer so closing it elsewhere is noticed).
    std::function<QWidget*()> openCalWindow;
    std::function<QWidget*()> openTimeWindow;
    // HighFinesse reference wavemeter for the detailed record (empty: none).
    // WLM_load looks for it (true when found and running); WLM_getwavelength
    // reads it (none when the reading fails).
    std::function<bool()> WLM_load;
    std::function<std::optional<double>()> WLM_getwavelength;

    // ---- spectrum plot ---------------------------------------------------
    // Creates the canvas (width, height in inches, at least 6 x 4 as given by
    // the main window), initialises it with wmv.x, wmv.y, wmv.maxy and sets
    // wmv.fig. Returns the canvas for the main window's grid.
    QWidget* createPlot(double widthInches = 6.0, double heightInches = 4.0);
    WmPlotCanvas* plotCanvas() const { return canvas_; }
    // Current figure size in inches (saved by the main window as "FigGeom").
    QSizeF plotSizeInches() const;

    // ---- MeasureView (called by the cycle) --------------------------------
    void WmRateUpdate() override;
    void WmProfile_PlotSpec() override;
    void initialisePlot() override;
    void UpdateExposeStr() override;
    void WmProfile_DisplayWave(const Reading& r) override; // front-panel text in lcdText()
    void WmProfile_StatusColour() override;
    void WmProfile_StatusBar() override;
    void WmProfile_LCDupdate() override; // with lcdText()
    void WmProfile_Record(const Reading& r) override;
    void acquisitionChanged(bool on) override;
    // The readout and a record line of the reading the state record holds
    // now (tests, and hosts that changed it by hand).
    void WmProfile_DisplayWave();
    void WmProfile_Record();

    // Front-panel text prepared by the last WmProfile_DisplayWave.
    const std::string& lcdText() const { return lcdText_; }
    void WmProfile_LCDupdate(const std::string& text);
    // Shows wmv.mimg in the reference or main inset with the next plot
    // refresh (the cycle's show2dImage hook).
    void WmProfile_2d_image(bool reference);

    // ---- cycle ----------------------------------------------------------
    void StartStop(); // delegates to the cycle, then updates the button
    void WmProfile(); // one step of the cycle (the server's single measurement)

    // ---- readout (units, width field, front panel) ----------------------
    void DoUnits(const std::string& unit);
    void DoUnits(int unitidx); // by position in wmv.unitlist (settings restore)
    void WaveUnits();          // click on the readout: next unit
    void WidthUncert();        // click on the width field: next width name
    void LCDchanged(int state);

    // ---- recording ------------------------------------------------------
    // Ticking asks for a file (save dialog; tests replace it with
    // askRecordFile) and writes the header; unticking closes the file.
    void recordChanged(int state);
    void WmProfile_Record_Header();
    // Save-dialog stand-in: given the suggested path, returns the chosen one
    // (empty = cancelled). Empty hook: QFileDialog::getSaveFileName.
    std::function<QString(const QString& suggested)> askRecordFile;

    // ---- plot operations -----------------------------------------------
    void Zoom10();
    void Zoom25();
    void UnZoom();
    // Window of half-width dx around the line of the current spectrum.
    ZoomWindow ZoomCentre(int dx) const;
    void ZoomShift();
    void Log(int state);

    // ---- panel handlers -------------------------------------------------
    // Exposure field entry: false when the text is not a number or the
    // instrument did not take the new exposure (the previous one is kept).
    bool exposureChanged(const QString& text);
    void intervalChanged(const QString& text);
    void averageChanged(const QString& text);
    void avgSpecChanged(int state);
    void autoExposeChanged(int state);
    void TwodModeChanged(int state);
    void deDriftModeChanged(int state);
    void RelModeChanged(int state);
    void rowAutoChanged(int state);
    void UseDevChanged(int state);
    void Calibrate();
    void TimeSeries();
    void Exit();

    // ---- controls (owned by this widget; placed by the main window) ------
    QGroupBox* readoutGroup = nullptr;
    StretchedLabel* readoutLabel = nullptr;
    QGroupBox* widthGroup = nullptr;
    QLabel* widthLabel = nullptr;
    QComboBox* unitBox = nullptr;
    QCheckBox* lcdBox = nullptr;
    QCheckBox* onDeviceBox = nullptr;
    QGroupBox* exposureGroup = nullptr;
    QLineEdit* exposureEdit = nullptr;
    QCheckBox* autoBox = nullptr;
    QGroupBox* intervalGroup = nullptr;
    QLineEdit* intervalEdit = nullptr;
    QCheckBox* recordBox = nullptr;
    QGroupBox* averageGroup = nullptr;
    QLineEdit* averageEdit = nullptr;
    QCheckBox* specBox = nullptr;
    QGroupBox* zoomGroup = nullptr;
    QCheckBox* zoom10Box = nullptr;
    QCheckBox* zoom25Box = nullptr;
    QCheckBox* logBox = nullptr;
    QGroupBox* optionsGroup = nullptr;
    QCheckBox* twodBox = nullptr;
    QCheckBox* driftBox = nullptr; // null unless FitRef and wmrev > 1 at construction
    QCheckBox* relBox = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* exitButton = nullptr;
    QPushButton* timeSeriesButton = nullptr;
    // Pixel width of "Exposure (ms) XXXX Auto": fixed width of the right column.
    int rhsw = 0;

    // ---- status strip (built and filled in by the main window) ----------
    QLabel* statgood = nullptr;
    QLabel* statT = nullptr;
    QLabel* statP = nullptr;
    QSpinBox* rowSpinBox = nullptr;
    QCheckBox* rowAuto = nullptr;
    QWidget* mainwid = nullptr; // back reference to the main window

private:
    void buildPanel();
    void buildReadoutGroups();
    void buildRightColumn();
    void buildButtons();
    // Screen updates. The display step's results are kept in screen_ and
    // shown together: at once outside a timer tick, otherwise at most every
    // kScreenFrame seconds (the screen cannot show more), while every
    // measurement is still taken, averaged, served and recorded.
    void screenChanged();
    void showScreen();
    bool screenDue(double now) const;
    void redrawReadout();
    void fitRightColumn();
    void setBox(QCheckBox* box, int state);
    void zoomTo(int factor);
    void readFullSpectrum();
    void closeRecordFile();
    void notAvailable(const QString& what);

    Wmv& wmv_;
    Wavemeter& wm_;
    std::unique_ptr<MeasureCycle> cycle_;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<MeasureLoop> loop_;
    WmPlotCanvas* canvas_ = nullptr;
    std::string lcdText_ = " ";
    displaystep::Readout readout_;
    void showWave(const WaveStr& ws);
    QPointer<QWidget> calWindow_;
    QPointer<QWidget> timeWindow_;

    static constexpr double kScreenFrame = 1.0 / 60.0;
    struct Screen {
        std::optional<QString> readout, title, width, widthTitle, statText, statStyle, tempStyle;
    } screen_;
    bool plotPending_ = false;
    bool screenDirty_ = false;
    bool shownTempFault_ = false; // the sensor faults the status strip shows
    bool shownPressFault_ = false;
    bool showNow_ = false; // show at once even inside a tick (redrawReadout)
    double lastShown_ = 0.0;
};
