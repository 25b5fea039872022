// orvemu: the ORV wavemeter emulator. Serves until SIGTERM or SIGINT.
#include "discovery_link.h"
#include "line_roles.h"
#include "options.h"
#include "pty_link.h"
#include "tcp_link.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The signal handler writes to end 1 and the event loop watches end 0.
int signalPipe[2] = {-1, -1};

// A handler may call only async-signal-safe functions; write() is one, while quitting Qt from here
// is not allowed.
void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("orvemu");

    std::string error;
    const auto opts = orvemu::parseOptions(QCoreApplication::arguments(), error);
    // Bad options exit with 2, failures to set up a socket or terminal with 1.
    if (!opts) {
        std::cerr << "orvemu: " << error << std::endl;
        return 2;
    }

    // The pair must exist before the handlers are installed, or an early signal would write to
    // descriptor -1.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        std::perror("orvemu: socketpair");
        return 1;
    }
    QSocketNotifier sigNote(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&sigNote, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a connection the peer has closed then returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    orvemu::Instrument inst(opts->instrument);
    QElapsedTimer wall;
    wall.start();
    // Without this clock the instrument stays on virtual time, which moves with commands.
    if (opts->realTiming) inst.setClock([&wall] { return wall.nsecsElapsed() / 1e9; });

    // The PKS role wins when both are asked for, though the UDP answerer below still starts.
    // parseOptions() requires at least three serial characters, so substr(2) is valid and not
    // empty: "W2001101140601" becomes "P1001101140601".
    if (opts->pks)
        inst.setFront(orvemu::PksRole(inst, "P1" + opts->instrument.serial.substr(2)));
    else if (opts->discovery)
        inst.setFront(orvemu::DiscoveryRole(inst));
    orvemu::DiscoveryLink udp;
    if (opts->discovery &&
        !udp.listen(QHostAddress(QString::fromStdString(opts->host)),
                    static_cast<quint16>(opts->discoveryPort))) {
        std::cerr << "orvemu: cannot answer discovery on " << opts->host << ":"
                  << opts->discoveryPort << ": " << udp.errorString().toStdString() << std::endl;
        return 1;
    }

    orvemu::TcpLink tcp(inst, opts->realTiming);
    if (!tcp.listen(QHostAddress(QString::fromStdString(opts->host)),
                    static_cast<quint16>(opts->port))) {
        std::cerr << "orvemu: cannot listen on " << opts->host << ":" << opts->port << ": "
                  << tcp.errorString().toStdString() << std::endl;
        return 1;
    }
    std::unique_ptr<orvemu::PtyLink> pty;
    if (!opts->ptyPath.empty()) {
        pty = std::make_unique<orvemu::PtyLink>(inst, opts->realTiming);
        if (!pty->open(opts->ptyPath)) {
            std::cerr << "orvemu: " << pty->errorString() << std::endl;
            return 1;
        }
    }
    // The bound port is printed, not the requested one, because port 0 lets the system choose.
    // Standard output carries only this line from main, and std::endl flushes it at once for a
    // waiting script.
    if (opts->printPort) std::cout << tcp.port() << std::endl;
    std::cerr << "orvemu: serving on " << opts->host << ":" << tcp.port();
    if (pty) std::cerr << " and " << opts->ptyPath << " (" << pty->deviceName() << ")";
    std::cerr << std::endl;

    // The instrument's own PID runs even while nobody asks it anything.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &app, [&inst] { inst.advance(); });
    // The 10 ms period matches the PID loop step. On virtual time no tick is needed, since
    // execute() advances the loop with each command.
    if (opts->realTiming) tick.start(10);

    const int rc = app.exec();
    pty.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    return rc;
}
