#pragma once

// The main window: hosts the measurement widget (plot, panel and the status
// strip below them), builds the menus from which the tools are opened,
// restores the user's choices of the previous run at construction and saves
// them on close, and owns the camera gain menu and the Console and Error log
// capture windows.

#include <QtCore/QPointer>
#include <QtGui/QIcon>
#include <QtWidgets/QMainWindow>
#include <array>
#include <functional>
#include <memory>
#include <ostream>

#include "mainwindow/consolwindow.h"
#include "mainwindow/windowrules.h"

struct Wmv;
class Wavemeter;
class WmWidget;
class PidDialog;
class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QSpinBox;
class WmTools;

// Tools that other parts of the program attach to the menus. An empty entry
// makes its menu item say that the tool is not available yet.
struct WmWindowTools {
    std::function<void()> networkSettings; // Device > Device network settings
    std::function<void()> deviceCommand;   // Device > Device command
    std::function<void()> lcd_screen;      // Device > LCD screen
    std::function<void()> saveSpectrum;    // Spectrum > Save spectrum
    std::function<void()> saveScreen;      // Spectrum > Save screenshot
    std::function<void()> doHDR;           // Spectrum > HDR spectrum
    std::function<void()> snapImage;       // Camera > Acquire full image
    std::function<void()> pidDialog;       // PID
    std::function<void()> settingsDialog;  // Help > Settings
    std::function<void()> open_manual_local;
    std::function<void()> open_manual_url;
    std::function<void()> focusImage; // status strip's Focus button
};

class WmWindow : public QMainWindow {
    Q_OBJECT
public:
    WmWindow(Wmv& wmv, Wavemeter& wm, QWidget* parent = nullptr);
    ~WmWindow() override;

    // Camera gain preset 0..4 ("x1".."x16"): remembered, sent to the
    // instrument as (0, m, g), and checked in the Camera menu.
    void gainset(int index);
    int camgain() const { return camgain_; }

    // Opens a new PID dialog (the "PID" menu entry).
    PidDialog* pidDialog();

    // Flips bit 0 of wmv.debug and clears the others.
    void debug_toggle();

    // Open or close the Console (output stream) / Error log (error stream).
    void consolwinCreate();
    void errorwinCreate();
    ConsolWindow* consolWindow() const { return consolwin_; }
    ConsolWindow* errorWindow() const { return errorwin_; }

    WmWidget* w = nullptr; // the measurement widget (also wmv.w)
    QIcon icon;
    WmWindowTools tools;
    // The window's own tools behind the menu entries (wmwindow_tools.cpp).
    WmTools& toolbox() { return *toolbox_; }

    // Status strip (also handed to the measurement widget).
    QLabel* statgood = nullptr;
    QLabel* statT = nullptr;
    QLabel* statP = nullptr;
    QPushButton* focusbutton = nullptr;
    QSpinBox* rowSpinBox = nullptr;
    QCheckBox* rowAuto = nullptr;
    QLabel* serialLabel = nullptr;
    QLabel* addressLabel = nullptr;

    // Menu entries, for tools and tests.
    QAction* debugAction = nullptr;
    std::array<QAction*, kGainCount> gainActions{};
    QAction* consoleAction = nullptr;
    QAction* errorLogAction = nullptr;
    QAction* exitAction = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void RestoreSettings(WmWidget& widget);
    void buildMenus();
    void buildLayout(QWidget* plot);
    QWidget* buildStatusStrip();
    QAction* addTool(QMenu* menu, const QString& text, const QString& tip,
                     std::function<void()> WmWindowTools::*tool);
    void runTool(const QString& name, const std::function<void()>& tool);
    void toggleCapture(QPointer<ConsolWindow>& win, bool errorWindow, std::ostream& stream);
    void installTools();
    void installCaptureWindows(); // HDR and time series (capturewindows.cpp)
    void installCalibration();    // calibration window, reference wavemeters (calwindows.cpp)

    Wmv& wmv_;
    Wavemeter& wm_;
    int camgain_ = 0;
    FigSize figSize_;
    QPointer<ConsolWindow> consolwin_;
    QPointer<ConsolWindow> errorwin_;
    bool settingsSaved_ = false;
    std::unique_ptr<WmTools> toolbox_;
};
