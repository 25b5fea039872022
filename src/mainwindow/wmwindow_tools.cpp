// The main window's menu entries for its own tools: settings, network
// settings, device terminal, saved files and pictures, focus picture, HDR
// switch and manual. Entries of tools made elsewhere (PID, calibration, time
// series) stay as the other parts of the program set them.

#include "mainwindow/tools.h"
#include "mainwindow/wmwindow.h"

#include <QtWidgets/QApplication>

void WmWindow::installTools() {
    toolbox_ = std::make_unique<WmTools>(wmv_, wm_, this, w);
    toolbox_->attachFocus(focusbutton, rowSpinBox);
    WmTools* t = toolbox_.get();
    tools.networkSettings = [t] { t->netsetDialog(); };
    tools.deviceCommand = [t] { t->telnetDialog(); };
    tools.lcd_screen = [t] { t->lcd_screen(); };
    tools.saveSpectrum = [t] { t->saveSpectrum(); };
    tools.saveScreen = [t] { t->saveScreen(); };
    tools.snapImage = [t] { t->snapImage(); };
    tools.settingsDialog = [t] { t->settingsDialog(); };
    tools.open_manual_local = [t] { t->open_manual_local(); };
    tools.open_manual_url = [t] { t->open_manual_url(); };
    tools.focusImage = [t] { t->focusImage(QApplication::keyboardModifiers()); };
    tools.doHDR = [this, t] {
        if (!t->doHDR()) runTool(QStringLiteral("HDR spectrum"), {});
    };
    installCaptureWindows();
    installCalibration();
}
