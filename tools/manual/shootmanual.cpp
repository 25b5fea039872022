// shootmanual: takes the manual's screenshots from the real main window and
// its tools, connected to orvemu, under a real display (Xvfb).
//
//   DISPLAY=:N shootmanual OUTPUT_FOLDER [SCREEN.png]
//
// Starts orvemu (beside this program) on a free loopback port, brings the
// instrument up the way start-up does, opens the main window at 1366 x 768,
// measures for a few seconds, then opens each tool and saves a picture of it
// as OUTPUT_FOLDER/<name>.png. With SCREEN.png it also saves the whole screen
// with the main window and the three dialogs open together (for judging the
// layout on small and large screens). Exit status 1 when something does not
// open.

#include "calibration/calverify.h"
#include "calibration/calwidget.h"
#include "core/wmv.h"
#include "device/wavemeter.h"
#include "mainwindow/focuswindow.h"
#include "mainwindow/lcdwindow.h"
#include "mainwindow/netsetdialog.h"
#include "mainwindow/settingsdialog.h"
#include "mainwindow/terminal.h"
#include "mainwindow/tools.h"
#include "mainwindow/wmwindow.h"
#include "measure/cycle.h"
#include "measureui/wmwidget.h"
#include "session/session.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QScreen>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <csignal>
#include <cstdio>
#include <iostream>

namespace {

// Waits without freezing the program: timers, sockets and repaints go on being handled for at
// least ms milliseconds, which is what lets measuring and drawing advance, since main never enters
// app.exec(). A slow handler can stretch the wait.
void runFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Lets the event loop run for 300 ms first, so that a window just shown is laid out and painted.
// grab() renders the widget itself rather than the screen, so windows lying over it do not appear.
// A false result covers both an empty picture and a failed write; callers add it to their failure
// count.
bool save(QWidget* w, const QDir& out, const char* name) {
    runFor(300);
    const QPixmap shot = w->grab();
    const bool ok = !shot.isNull() && shot.save(out.filePath(QString::fromLatin1(name) + ".png"));
    std::fprintf(stderr, "%s: %s (%dx%d)\n", name, ok ? "saved" : "FAILED", shot.width(),
                 shot.height());
    return ok;
}

// Matches the text exactly, ampersand included, and looks one level deep: entries inside submenus
// are not found. The result is null when nothing matches.
QAction* menuEntry(QMainWindow& win, const QString& text) {
    for (QAction* menu : win.menuBar()->actions())
        if (menu->menu())
            for (QAction* a : menu->menu()->actions())
                if (a->text() == text) return a;
    return nullptr;
}

// Triggering the menu entry hands back no pointer, so the window is looked up among the top-level
// widgets. The visibility test passes over one that exists but is hidden.
WmCalWidget* calibrationWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* c = qobject_cast<WmCalWidget*>(w); c && c->isVisible()) return c;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: shootmanual OUTPUT_FOLDER [SCREEN.png]\n");
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    // Creates the folder itself together with any missing parents; an existing folder is left as
    // it is.
    out.mkpath(QStringLiteral("."));
    // Settings of this run stay in a folder of their own.
    QTemporaryDir settingsDir;
    // Both calls have to come before the first QSettings object is made, because the path applies
    // only to objects created afterwards.
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());

    QProcess emu;
    // Port 0 leaves the choice of port to the system, so the number is known only from what the
    // child prints.
    emu.start(QCoreApplication::applicationDirPath() + "/orvemu",
              {"--port", "0", "--print-port", "--seed", "5"});
    // No event loop runs yet, hence the blocking waits of up to 10 s each. On this early return,
    // as on the one after startSession, the QProcess destructor kills the child.
    if (!emu.waitForStarted(10000) || !emu.waitForReadyRead(10000)) return 1;
    const int port = QString::fromUtf8(emu.readLine()).trimmed().toInt();

    Wmv wmv;
    // QFontInfo gives the pixel size really used, even where the font is set in points and
    // QFont::pixelSize() would return -1. Sizes below 12 are raised to 12, and the font is set
    // before any window is built.
    wmv.fontsize = std::max(QFontInfo(QApplication::font()).pixelSize(), 12);
    QFont font = QApplication::font();
    font.setPixelSize(wmv.fontsize);
    QApplication::setFont(font);
    wmv.ip = "127.0.0.1";
    wmv.port = port;
    wmv.datadir = QDir::tempPath().toStdString() + "/";
    Wavemeter wm(wmv);
    LockControllers locks;
    if (startSession(wmv, wm, locks) != 0) return 1;

    // Counts the pictures and windows that did not work out. The run carries on after a failure,
    // so one run reports them all.
    int failed = 0;
    {
        // The window lives in an inner block so that it is destroyed before the emulator it talks
        // to is terminated.
        WmWindow win(wmv, wm);
        const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
        // With 1366 x 768 available this gives x 60 and 1240 x 700; with 1024 x 600 it gives x 51
        // and 1004 x 540, so the window still fits.
        win.setGeometry(std::min(60, avail.width() / 20), 40, std::min(1240, avail.width() - 20),
                        std::min(700, avail.height() - 60));
        win.show();
        // The same call starts and stops measuring, so the calls below must stay paired; one too
        // many or too few would reverse all later ones.
        win.w->StartStop();
        runFor(5000);
        failed += !save(&win, out, "main");

        WmTools& tools = win.toolbox();
        // Requests for a file name are answered at once by this function, as nobody is there to
        // choose one.
        tools.ctx.askSaveFile = [](const QString&, const QString&, const QString&, bool) {
            return QString();
        };
        WmSettingsDialog* settings = tools.settingsDialog();
        failed += !save(settings, out, "settings");
        settings->close();

        WmNetDialog* net = tools.netsetDialog();
        failed += !save(net, out, "network");
        net->netreject();

        WmTerminal* term = tools.telnetDialog();
        for (const char* cmd : {"get,serial", "get,ipaddr", "reset", "cam,bsnap"})
            term->tnet_cmd(QString::fromLatin1(cmd));
        // Only placed in the entry line, not sent, so the picture shows earlier commands and one
        // still being typed.
        term->commandEdit->setText(QStringLiteral("get,row"));
        failed += !save(term, out, "terminal");
        term->tnetquit();

        // The front panel mirrors the reading while "LCD" is ticked.
        win.w->LCDchanged(2);
        runFor(3000);
        win.w->StartStop();
        runFor(500);
        WmLcdWindow* lcd = tools.lcd_screen();
        if (lcd)
            failed += !save(lcd, out, "lcd");
        else
            ++failed;
        if (lcd) lcd->close();

        tools.focusImage(Qt::NoModifier);
        // Both StartStop() calls sit inside this branch, so measuring is stopped afterwards
        // whether or not the window opened.
        if (WmFocusWindow* f = tools.focus()->window()) {
            win.w->StartStop();
            runFor(1500);
            failed += !save(f, out, "focus");
            win.w->StartStop();
        } else {
            ++failed;
        }
        tools.focusImage(Qt::NoModifier);

        if (argc == 3) {
            tools.settingsDialog();
            tools.netsetDialog();
            tools.telnetDialog();
            runFor(800);
            // Unlike save(), this takes the screen as displayed, with overlaps and everything else
            // on it.
            const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
            failed += !screen.save(QString::fromLocal8Bit(argv[2]));
            // Closes every visible top-level window but the main one, so that none covers the
            // calibration in the second screen picture.
            for (QWidget* d : QApplication::topLevelWidgets())
                if (d != &win && d->isVisible()) d->close();
        }

        // Calibration: four known wavelengths across the range, then the
        // verification with its summary; cancelled afterwards.
        win.w->StartStop();
        // If the entry is missing nothing is triggered, the lookup below finds no window, and the
        // failure is counted there.
        if (QAction* calibrate = menuEntry(win, QStringLiteral("&Calibrate"))) calibrate->trigger();
        if (WmCalWidget* cal = calibrationWindow()) {
            cal->reportDir = QDir::tempPath().toStdString();
            for (double vac : {771.5, 777.5, 783.5, 789.5}) {
                wm.robust_sendrecv("emu,wavelength," + std::to_string(vac) + "\n", 40);
                runFor(2500);
                cal->calWaveLine->setText(QString::number(vac, 'f', 4));
                cal->Enter(cal->calWaveLine->text());
            }
            cal->OKCal();
            runFor(1500);
            failed += !save(cal, out, "calibration");
            if (cal->verifyDialog)
                failed += !save(cal->verifyDialog, out, "verify");
            else
                ++failed;
            if (argc == 3) {
                const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
                QString name = QString::fromLocal8Bit(argv[2]);
                // Turns shots/screen.png into shots/screen-calibration.png, so the first screen
                // picture is not overwritten.
                name.insert(name.lastIndexOf('.'), QStringLiteral("-calibration"));
                failed += !screen.save(name);
            }
            cal->AbortCal();
        } else {
            ++failed;
        }
        win.w->StartStop();
        runFor(300);

        win.consolwinCreate();
        std::cout << "Wavelength range shown in the Console window while it is open" << std::endl;
        if (QWidget* c = win.consolWindow()) failed += !save(c, out, "console");
        win.consolwinCreate();
        win.close();
    }
    ::kill(static_cast<pid_t>(emu.processId()), SIGTERM);
    // Gives the child up to 5 s to end before its QProcess object is destroyed.
    emu.waitForFinished(5000);
    // The count is reduced to 0 or 1 because it is not itself the exit status.
    return failed ? 1 : 0;
}
