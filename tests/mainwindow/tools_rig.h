// Test support of the tool dialogs: orvemu as a child process, a driver
// connected to it (TCP or its pseudo-terminal "USB" link) and brought up by
// the program's own start-up (startSession), and the main window on a fresh
// settings store.
#pragma once

#include "support/emu_session.h"

#include "core/wmv.h"
#include "device/wavemeter.h"
#include "mainwindow/tools.h"
#include "mainwindow/wmwindow.h"

#include "tempsettings.h"

#include <QtCore/QTemporaryDir>
#include <memory>

struct ToolsRig {
    TempSettings settings;
    QTemporaryDir ptyDir;
    std::unique_ptr<OrvemuProcess> emu;
    LockControllers locks;
    Wmv wmv;
    std::unique_ptr<Wavemeter> wm;
    std::unique_ptr<WmWindow> win;

    // emuArgs: further orvemu options (such as --miscal 3).
    explicit ToolsRig(bool usb = false, int seed = 3, const QStringList& emuArgs = {}) {
        const QString pty = ptyDir.filePath(QStringLiteral("usb"));
        emu = std::make_unique<OrvemuProcess>(
            seed, (usb ? QStringList{"--pty", pty} : QStringList{}) + emuArgs);
        if (!emu->ok()) return;
        for (const auto& c : quietScene())
            emu->command(c);
        wmv.ip = "127.0.0.1";
        wmv.port = emu->port();
        wmv.usb = usb;
        wmv.usb_port = pty.toStdString();
        wmv.datadir = ptyDir.path().toStdString() + "/";
        wm = std::make_unique<Wavemeter>(wmv);
        if (startSession(wmv, *wm, locks) != 0) return;
        win = std::make_unique<WmWindow>(wmv, *wm);
        // No real dialog may block a test: every question is answered here.
        ctx().askSaveFile = [](const QString&, const QString&, const QString&, bool) {
            return QString();
        };
        ctx().ask = [this](QMessageBox::Icon, const QString& title, const QString& text,
                           QMessageBox::StandardButtons) {
            asked.push_back((title + QLatin1Char('|') + text).toStdString());
            return answer;
        };
    }
    ~ToolsRig() {
        win.reset();
        wmv.w = nullptr;
    }
    bool ok() const { return win != nullptr; }
    ToolContext& ctx() { return win->toolbox().ctx; }
    WmTools& tools() { return win->toolbox(); }

    std::vector<std::string> asked;
    QMessageBox::StandardButton answer = QMessageBox::Save;
};
