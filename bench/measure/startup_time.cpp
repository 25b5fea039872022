// Start-up to the first spectrum on screen: the time from starting a process
// that brings the program up the way vekwave does (GUI application, command
// line "-ip 127.0.0.1 -p PORT" and configuration read, the instrument
// brought up as start-up does, the main window created and shown)
// against orvemu --timing none, to the end of the plot's first paint, which
// shows the first spectrum. The process is started afresh for every round
// (loading, dynamic linking and Qt's start included); the emulator runs
// throughout. Each round's split: process start to main(), to the
// application, to the session, to the window, to the first paint.
// Target: at most 1.5 s.
//
//   startup_time [rounds=7]
#include "support/orvemu_process.h"

#include "core/wmv.h"
#include "device/wavemeter.h"
#include "mainwindow/wmwindow.h"
#include "session/session.h"

#include "core/wmargs.h"
#include <qcustomplot.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// CLOCK_MONOTONIC in seconds: the same clock in the parent and the child.
double monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + 1e-9 * ts.tv_nsec;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

// Notes the end of the first paint of the watched widget, then ends the loop.
class FirstPaint : public QObject {
public:
    double at = 0.0;

protected:
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (e->type() == QEvent::Paint && at == 0.0) {
            // After this event the widget has painted: note the time on return.
            QTimer::singleShot(0, this, [this] {
                at = monotonic();
                QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(obj, e);
    }
};

// The state and link as the program's start-up leaves them (startSession).
bool prepare(Wmv& w, Wavemeter& wm, LockControllers& locks) {
    return startSession(w, wm, locks) == 0;
}

// The child: start-up as the program does it, printing the times of its stages.
int child(int argc, char** argv) {
    const double tMain = monotonic();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Vekonis");
    QCoreApplication::setApplicationName("vekwave");
    const double tApp = monotonic();
    Wmv w;
    w.qapp = &app;
    Wavemeter wm(w);
    // argv[1] is "--child": the program's own command line follows.
    std::vector<char*> args{argv[0]};
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    const WmArgsResult parsed = wmargs(w, static_cast<int>(args.size()), args.data());
    if (parsed.exit) return parsed.status;
    w.wm = &wm;
    LockControllers locks;
    if (!prepare(w, wm, locks)) return 1;
    const double tSession = monotonic();
    FirstPaint watch;
    double tWindow = 0.0;
    {
        WmWindow win(w, wm);
        if (!w.fig) return 1;
        w.fig->installEventFilter(&watch);
        tWindow = monotonic();
        win.show();
        QTimer::singleShot(20000, &app, &QCoreApplication::quit);
        app.exec();
    }
    if (watch.at == 0.0) return 1;
    std::printf("STAGES main=%.9f app=%.9f session=%.9f window=%.9f painted=%.9f\n", tMain, tApp,
                tSession, tWindow, watch.at);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return child(argc, argv);

    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    OrvemuProcess emu(9);
    if (!emu.ok()) {
        std::cerr << "orvemu did not start\n";
        return 1;
    }
    // The program reads and writes the per-user settings and its data folder:
    // keep them apart (the child inherits the environment).
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());

    std::vector<double> total, load, application, session, window, paint;
    for (int r = 0; r < rounds; ++r) {
        QProcess p;
        p.setProcessChannelMode(QProcess::SeparateChannels);
        const QStringList args{"--child", "-ip", "127.0.0.1", "-p", QString::number(emu.port())};
        const double t0 = monotonic();
        p.start(QCoreApplication::applicationFilePath(), args);
        if (!p.waitForFinished(30000) || p.exitCode() != 0) {
            std::cerr << "round " << r + 1 << ": start-up failed\n"
                      << p.readAllStandardError().toStdString();
            return 1;
        }
        const std::string out = p.readAllStandardOutput().toStdString();
        const std::size_t at = out.find("STAGES ");
        double s[5] = {};
        if (at == std::string::npos ||
            std::sscanf(out.c_str() + at,
                        "STAGES main=%lf app=%lf session=%lf window=%lf painted=%lf", &s[0], &s[1],
                        &s[2], &s[3], &s[4]) != 5) {
            std::cerr << "round " << r + 1 << ": no stage times\n";
            return 1;
        }
        total.push_back(s[4] - t0);
        load.push_back(s[0] - t0);
        application.push_back(s[1] - s[0]);
        session.push_back(s[2] - s[1]);
        window.push_back(s[3] - s[2]);
        paint.push_back(s[4] - s[3]);
        std::printf("round %d: %.3f s (to main %.3f, application %.3f, session %.3f, window "
                    "%.3f, show and first paint %.3f)\n",
                    r + 1, total.back(), load.back(), application.back(), session.back(),
                    window.back(), paint.back());
    }
    const auto [lo, hi] = std::minmax_element(total.begin(), total.end());
    const double med = median(total);
    std::printf("start-up to the first spectrum on screen: median %.3f s (range %.3f-%.3f), "
                "target <= 1.5 s\n",
                med, *lo, *hi);
    std::printf("RESULT startup rounds=%d startup_s=%.3f startup_min_s=%.3f startup_max_s=%.3f "
                "load_s=%.3f app_s=%.3f session_s=%.3f window_s=%.3f paint_s=%.3f bound_s=1.5 "
                "target_met=%d\n",
                rounds, med, *lo, *hi, median(load), median(application), median(session),
                median(window), median(paint), med <= 1.5 ? 1 : 0);
    return 0;
}
