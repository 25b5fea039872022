#include "app/startup.h"

#include "app/crashhook.h"
#include "app/finderstep.h"
#include "app/headless.h"
#include "app/windowpublisher.h"
#include "core/wmv.h"
#include "device/errors.h"
#include "device/wavemeter.h"
#include "mainwindow/widgethandlers.h"
#include "mainwindow/wmwindow.h"
#include "measureui/wmwidget.h"
#include "server/wmserver.h"
#include "session/session.h"
#include "web/webservice.h"

#include <QFont>
#include <QFontInfo>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <utility>

namespace {

// The GUI needs a display: a platform named in QT_QPA_PLATFORM, or an X11 or
// Wayland display. Without one Qt would abort with a crash trace.
bool displayAvailable() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

// --record FILE: the Record box ticked on FILE, as if chosen in its dialog,
// and acquisition started, so the window records from the start as the
// headless service does. False when the file cannot be opened.
bool recordFromStart(Wmv& wmv, WmWidget& w) {
    const QString file = QString::fromStdString(wmv.recordfile);
    auto dialog = std::exchange(w.askRecordFile, [file](const QString&) { return file; });
    w.recordChanged(2);
    w.askRecordFile = std::move(dialog);
    if (!wmv.record) return false;
    if (!wmv.acquire) w.StartStop();
    return true;
}

} // namespace

int vekwaveMain(int argc, char** argv) {
    crashhook::install();
    // -h and a malformed command line need no display.
    if (const auto status = endByCommandLine(argc, argv, Wmv().vekwaveversion)) return *status;
    if (wantsHeadless(argc, argv)) return headlessMain(argc, argv);
    if (!displayAvailable()) {
        std::cerr << kNoDisplayMessage << std::endl;
        return 1;
    }
    VekApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Vekonis");
    QCoreApplication::setOrganizationDomain("vekonis.com");
    QCoreApplication::setApplicationName("vekwave");

    Wmv wmv;
    wmv.qapp = &app;
    Wavemeter wm(wmv);
    wmv.fontsize = QFontInfo(QApplication::font()).pixelSize();

    const WmArgsResult args = readSettings(wmv, argc, argv);
    if (args.exit) return args.status;
    if (!passwordFileUsable(wmv)) return 2;
    if (!recordFileUsable(wmv)) return 1;
    wmv.wm = &wm;
    // The configured font size, at least 12 pixels, for the whole application.
    wmv.fontsize = std::max(wmv.fontsize, 12);
    QFont font = QApplication::font();
    font.setPixelSize(wmv.fontsize);
    QApplication::setFont(font);

    LockControllers locks;
    std::unique_ptr<WmServer> wms;
    SessionHooks hooks;
    // The widget's handlers are set once the window has made the widget.
    hooks.startServer = [&wms](Wmv& w) { wms = startServer(w, nullptr); };
    hooks.chooseInstrument = chooseInstrument;
    try {
        if (const int status = startSession(wmv, wm, locks, hooks)) return status;
    } catch (...) {
        // Starting cannot go on after an unexpected error, whatever the answer.
        crashhook::reportCurrentException();
        return 1;
    }

    // From here on a link that cannot be restored ends the process at once:
    // the failure surfaces inside an event handler, which cannot pass it on.
    wm.onFatal = [&wmv](const FatalLinkError& e) {
        wmv.recfile.reset();
        std::cout.flush();
        std::cerr.flush();
        std::exit(e.exitStatus());
    };

    int status = 1;
    {
        WmWindow win(wmv, wm);
        if (wms && wmv.w) {
            WmServer* server = wms.get();
            server->setHandlers(wmserver::makeWidgetHandlers(wmv));
            wmv.w->setServerPoll([server] { server->runQueued(); });
            server->start();
        }
        const auto mqtt = startWindowPublisher(wmv);
        bool webFailed = false;
        const auto webService =
            wmv.w ? web::startWebService(wmv, wmv.w->cycle(), std::cout, std::cerr, &webFailed)
                  : nullptr;
        win.show();
        if (!wmv.recordfile.empty() && wmv.w && !recordFromStart(wmv, *wmv.w)) {
            win.close();
            return 1;
        }
        status = QApplication::exec();
        if (wms) wms->stop(); // its thread reads the widget's bus: ended before the widget
        if (win.isVisible()) win.close(); // shutdown: settings saved, gain reset
    }
    wmv.recfile.reset();
    wms.reset();
    wmv.wms = nullptr;
    return status;
}
