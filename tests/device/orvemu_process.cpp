/*
 * Starts the emulator as a child process, learns its port from the first line it prints, and later
 * talks to it or stops it by pid. A failed start leaves the port at 0, which callers must check
 * before using the object. Each control command opens its own connection, leaving the driver's
 * link untouched.
 */
#include "orvemu_process.h"

#include <QCoreApplication>
#include <QTcpSocket>

#include <csignal>
#include <sys/types.h>

OrvemuProcess::OrvemuProcess(int seed, bool withPty, const std::vector<std::string>& extra) {
    ensureQtApp();
    QStringList args{"--port", "0",      "--print-port",       "--timing",
                     "none",   "--seed", QString::number(seed)};
    if (withPty) {
        ptyPath_ = dir_.filePath("usb").toStdString();
        args << "--pty" << QString::fromStdString(ptyPath_);
    }
    for (const auto& e : extra)
        args << QString::fromStdString(e);
    proc_ = std::make_unique<QProcess>();
    proc_->setProcessChannelMode(QProcess::SeparateChannels);
    proc_->setReadChannel(QProcess::StandardOutput);
    proc_->start(QString(VEK_BIN_DIR) + "/orvemu", args);
    if (!proc_->waitForStarted(5000)) return;
    // Waits at most 100 times 100 ms, about 10 s, for a complete line.
    for (int i = 0; i < 100 && !proc_->canReadLine(); ++i)
        proc_->waitForReadyRead(100);
    if (!proc_->canReadLine()) return;
    port_ = QString::fromUtf8(proc_->readLine()).trimmed().toInt();
}

OrvemuProcess::~OrvemuProcess() {
    if (!proc_ || proc_->state() == QProcess::NotRunning) return;
    // A process held by pause() would not act on SIGTERM, so SIGCONT goes first. SIGKILL follows
    // only after 5 s.
    const auto p = static_cast<pid_t>(proc_->processId());
    ::kill(p, SIGCONT);
    ::kill(p, SIGTERM);
    if (!proc_->waitForFinished(5000)) {
        ::kill(p, SIGKILL);
        proc_->waitForFinished(2000);
    }
}

qint64 OrvemuProcess::pid() const {
    return proc_ ? proc_->processId() : 0;
}

void OrvemuProcess::pause() {
    ::kill(static_cast<pid_t>(pid()), SIGSTOP);
}

void OrvemuProcess::resume() {
    ::kill(static_cast<pid_t>(pid()), SIGCONT);
}

std::string OrvemuProcess::command(const std::string& text, int timeoutMs) const {
    QTcpSocket s;
    s.connectToHost("127.0.0.1", static_cast<quint16>(port_));
    if (!s.waitForConnected(timeoutMs)) return {};
    s.write(QByteArray::fromStdString(text));
    s.waitForBytesWritten(timeoutMs);
    QByteArray reply;
    // Ends at a line feed, a time-out or a closed connection, so the reply can be partial or
    // empty.
    while (!reply.endsWith('\n') && s.waitForReadyRead(timeoutMs))
        reply += s.readAll();
    s.disconnectFromHost();
    return reply.toStdString();
}

void ensureQtApp() {
    if (QCoreApplication::instance()) return;
    // Qt keeps references to argc and argv, so they must live as long as the application object.
    static int argc = 1;
    static char name[] = "device_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}
