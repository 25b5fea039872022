// recorder: the program's measurement with recording, as a child process the
// reliability tests can kill. It brings the instrument up on orvemu as
// start-up does, ticks "Record" into the given file (in place of the file
// dialog), starts acquisition and runs until killed. As in the program, a link
// that cannot be restored closes the record file and ends the process with
// the driver's status.
//
//   recorder PORT|PTY FILE [INTERVAL_S=0.1] [SERVER_PORT]
//
// PORT: orvemu's TCP port on 127.0.0.1; PTY: a path, the "USB" link.
// SERVER_PORT: also serve measurements there on 127.0.0.1, as the program
// does ("die" ends the recorder with status 0).
#include "core/wmv.h"
#include "device/errors.h"
#include "device/wavemeter.h"
#include "mainwindow/widgethandlers.h"
#include "measureui/wmwidget.h"
#include "server/wmserver.h"
#include "session/session.h"

#include <QApplication>
#include <QFile>

#include <cstdlib>
#include <iostream>
#include <memory>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: recorder PORT FILE [INTERVAL_S]" << std::endl;
        return 2;
    }
    QApplication app(argc, argv);
    const std::string link = argv[1];
    const QString path = QString::fromLocal8Bit(argv[2]);

    Wmv w;
    Wavemeter wm(w);
    w.ip = "127.0.0.1";
    if (!link.empty() && link[0] == '/') {
        w.usb = true;
        w.usb_port = link;
    } else {
        w.port = std::atoi(link.c_str());
    }
    LockControllers locks;
    try {
        if (const int status = startSession(w, wm, locks)) {
            std::cerr << "recorder: start-up ended with status " << status << std::endl;
            return 3;
        }
    } catch (const std::exception& e) {
        std::cerr << "recorder: start-up failed: " << e.what() << std::endl;
        return 3;
    }
    wm.onFatal = [&w](const FatalLinkError& e) {
        w.recfile.reset();
        std::cout.flush();
        std::cerr.flush();
        std::exit(e.exitStatus());
    };

    w.interval = argc > 3 ? std::atof(argv[3]) : 0.1;
    WmWidget widget(w, wm);
    widget.createPlot();
    std::unique_ptr<WmServer> wms;
    if (argc > 4 && !w.usb) {
        w.server_address = "127.0.0.1";
        w.server_port = std::atoi(argv[4]);
        wms = startServer(w, wmserver::makeWidgetHandlers(w));
        if (!wms) return 5;
        widget.setServerPoll([&wms] { wms->runQueued(); });
        wms->start();
    }
    widget.askRecordFile = [&path](const QString&) { return path; };
    widget.recordChanged(2);
    if (!w.record) return 4;
    widget.StartStop();
    std::cout << "recording" << std::endl;
    const int status = QApplication::exec();
    if (wms) wms->stop(); // its thread reads the widget's bus
    return status;
}
