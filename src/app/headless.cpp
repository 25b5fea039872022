/*
 * Runs the measurement on a Qt event loop without widgets. Settings and the instrument session
 * come first; then MeasureService supplies the cycle, and the server, publisher, web service and
 * recorder are tied to that cycle or to its loop's polls. Signals, die commands and a lost link
 * lead to one closure, finish, which stops what uses the cycle before the process leaves. The
 * signal pipe has to exist before its handlers, and the server's handlers before its thread.
 */
#include "app/headless.h"

#include "core/wmv.h"
#include "device/errors.h"
#include "device/wavemeter.h"
#include "measure/measureservice.h"
#include "measure/record.h"
#include "measure/recordname.h"
#include "publish/publisher.h"
#include "server/cyclehandlers.h"
#include "server/wmserver.h"
#include "session/session.h"
#include "web/webservice.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace {

// SIGTERM and SIGINT reach the event loop through a pipe: the handler only
// writes one byte.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where printing or calling Qt could deadlock; write() is allowed there.
// Its result is dropped because a handler has no way to act on it.
void onSignal(int) {
    const char b = 1;
    (void)!::write(signalPipe[1], &b, 1);
}

bool catchSignals() {
    // The pipe comes before the handlers, since onSignal writes to its descriptor. SA_RESTART
    // below lets system calls that a signal interrupts resume where the system supports it.
    if (::pipe(signalPipe) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &sa, nullptr) == 0 && ::sigaction(SIGINT, &sa, nullptr) == 0;
}

} // namespace

bool recordFileUsable(const Wmv& wmv) {
    if (wmv.recordfile.empty()) return true;
    const auto problem = recordFileProblem(QString::fromStdString(wmv.recordfile));
    if (problem)
        std::cerr << "Failed to open file " << wmv.recordfile << ": " << *problem << std::endl;
    return !problem;
}

bool passwordFileUsable(const Wmv& wmv) {
    const PublishConfig& c = wmv.publish;
    // With publishing off the password is irrelevant, so a bad file name then does not stop the
    // program.
    if (!c.enabled() || c.password_file.empty()) return true;
    if (publish::readPasswordFile(c.password_file)) return true;
    std::cerr << "vekwave: cannot read a password from \"" << c.password_file
              << "\" (mqtt_password_file): the file is missing, unreadable or empty" << std::endl;
    return false;
}

bool wantsHeadless(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0) return true;
    return false;
}

int headlessMain(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Vekonis");
    QCoreApplication::setOrganizationDomain("vekonis.com");
    QCoreApplication::setApplicationName("vekwave");

    Wmv wmv;
    Wavemeter wm(wmv);
    const WmArgsResult args = readSettings(wmv, argc, argv);
    if (args.exit) return args.status;
    if (!wmv.ip && !wmv.usb) {
        std::cerr << kHeadlessNeedsAddress << std::endl;
        return 2;
    }
    if (!passwordFileUsable(wmv)) return 2;
    // A record file that cannot be opened is no reason to stop: recording is
    // retried and resumes by itself (DatedRecording below), its state shown.
    wmv.wm = &wm;
    // Caught before the session starts: a signal during the connection leaves its byte in the
    // pipe, and the notifier below finds it once the event loop runs.
    if (!catchSignals()) {
        std::cerr << "vekwave: cannot catch SIGTERM and SIGINT" << std::endl;
        return 1;
    }

    LockControllers locks;
    std::unique_ptr<WmServer> wms;
    SessionHooks hooks;
    // The cycle's handlers are set below, before the loop polls the server.
    hooks.startServer = [&wms](Wmv& w) { wms = startServer(w, nullptr); };
    try {
        if (const int status = startSession(wmv, wm, locks, hooks)) return status;
    } catch (const FatalLinkError& e) {
        return e.exitStatus();
    } catch (const std::exception& e) {
        std::cerr << "vekwave: start-up failed: " << e.what() << std::endl;
        return 1;
    }

    MeasureService service(wmv, wm);
    std::unique_ptr<wmserver::ServerHandlers> handlers =
        wmserver::makeCycleHandlers(wmv, wm, service.cycle());
    publish::Publisher publisher(wmv, handlers.get(), std::cout);

    // Declared ahead of finish, which captures it by reference; it stays null until the web
    // service starts, and resetting a null pointer does nothing.
    std::unique_ptr<web::WebService> webService;
    // The orderly end, for signals, die and kill, and a lost link.
    auto finish = [&] {
        if (wms) wms->stop(); // its thread reads the cycle's bus
        service.loop().stop();
        webService.reset();
        service.recorder().close();
        publisher.finish();
        std::cout.flush();
        std::cerr.flush();
    };
    // std::exit does not destroy the locals of this function, so finish has to close the record
    // file and end the publisher first. The same holds for both die actions below.
    wm.onFatal = [&](const FatalLinkError& e) {
        finish();
        std::exit(e.exitStatus());
    };
    if (wms) {
        wms->setHandlers(wmserver::makeCycleHandlers(wmv, wm, service.cycle()));
        wms->setDieAction([&] {
            finish();
            std::exit(0);
        });
        // The server's thread starts last, once its handlers, die action and queue poll are set.
        // Queued commands are run from the measurement loop through serverPoll.
        WmServer* server = wms.get();
        service.loop().serverPoll = [server] { server->runQueued(); };
        server->start();
    }
    // A publisher that fails to start is left unattached and unpolled, and the service carries on
    // without it.
    if (wmv.publish.enabled() && publisher.start()) {
        publisher.attach(service.cycle().bus());
        publisher.setDieAction([&] {
            finish();
            std::exit(0);
        });
        service.loop().addPoll([&publisher] { publisher.poll(); });
    }
    bool webFailed = false;
    webService = web::startWebService(wmv, service.cycle(), std::cout, std::cerr, &webFailed);
    if (webFailed) return 1;
    // A date pattern in the name (%Y-%m-%d): a new file at local midnight. A
    // file that cannot be opened is tried again every few seconds.
    DatedRecording recording(wmv, service.recorder(), QString::fromStdString(wmv.recordfile));
    if (!wmv.recordfile.empty()) {
        recording.open();
        service.loop().addPoll([&recording] { recording.poll(); });
    }

    // Turns the byte from onSignal into an ordinary event, so printing and quitting happen in the
    // event loop instead of in signal context.
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char b;
        (void)!::read(signalPipe[0], &b, 1);
        std::cout << "vekwave: ending on signal" << std::endl;
        QCoreApplication::quit();
    });

    service.cycle().StartStop(); // acquisition at once
    service.loop().start();
    const int status = QCoreApplication::exec();
    finish();
    try {
        // The gain is reset after finish has stopped the loop. A LinkError is swallowed so that
        // the exit status stays the one from the event loop.
        wm.camgain(0, 0, 8);
    } catch (const LinkError&) {
    }
    // Locals are destroyed in reverse order, so wms would outlive service, whose cycle its
    // handlers were built on. Resetting it here avoids that.
    wms.reset();
    wmv.wms = nullptr;
    return status;
}
