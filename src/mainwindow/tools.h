#pragma once

// The main window's own tools, gathered: settings and network dialogs, the
// device terminal, saved spectra, screenshots and full images, the display
// picture, the focus picture, the HDR switch and the manual. The main window
// owns one WmTools and connects its menu entries to it.

#include "mainwindow/toolcontext.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <functional>
#include <memory>

class WmWidget;
class WmFocus;
class WmLcdWindow;
class WmNetDialog;
class WmSettingsDialog;
class WmTerminal;
class QPushButton;
class QSpinBox;

class WmTools {
public:
    WmTools(Wmv& wmv, Wavemeter& wm, QWidget* mainwin, WmWidget* widget);
    ~WmTools();

    ToolContext ctx;
    // Opens a local file or a web address (desktop default when empty).
    std::function<bool(const QUrl&)> openUrl;
    // Makes the HDR window (parent: the main window); empty: not available.
    std::function<QWidget*(QWidget* parent)> makeHdrWindow;

    WmSettingsDialog* settingsDialog();
    WmNetDialog* netsetDialog();
    WmTerminal* telnetDialog();
    void saveSpectrum();
    void saveScreen();
    void snapImage();
    WmLcdWindow* lcd_screen();
    // The focus picture needs the status strip; call once it exists.
    void attachFocus(QPushButton* button, QSpinBox* rowBox);
    void focusImage(Qt::KeyboardModifiers modifiers);
    WmFocus* focus() const { return focus_.get(); }
    // Flips hdractive; opens the HDR window when it becomes set, closes it
    // when it becomes clear. False when no HDR window can be made.
    bool doHDR();
    void open_manual_local();
    void open_manual_url();

private:
    WmWidget* w_;
    std::unique_ptr<WmFocus> focus_;
    QPointer<WmSettingsDialog> settings_;
    QPointer<WmNetDialog> net_;
    QPointer<WmTerminal> terminal_;
};
