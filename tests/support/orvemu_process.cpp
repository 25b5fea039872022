/*
 * Runs orvemu as a QProcess, learns its port from the first line of its output, and then controls
 * it with signals to its pid and text commands, each over a new TCP connection. A failed start
 * throws nothing: port_ stays 0 and ok() is false.
 */
#include "support/orvemu_process.h"

#include "support/qt_app.h"

#include <QTcpSocket>

#include <chrono>
#include <csignal>
#include <sstream>
#include <sys/types.h>

OrvemuProcess::OrvemuProcess(int seed, const QStringList& extra, bool withPty)
    : proc_(std::make_unique<QProcess>()) {
    ensureQtApp();
    QStringList args{"--host", "127.0.0.1",    "--port",
                     "0",      "--print-port", "--timing",
                     "none",   "--seed",       QString::number(seed)};
    if (withPty) {
        ptyPath_ = dir_.filePath("usb").toStdString();
        args << "--pty" << QString::fromStdString(ptyPath_);
    }
    args << extra;
    proc_->setProcessChannelMode(QProcess::SeparateChannels);
    proc_->setReadChannel(QProcess::StandardOutput);
    proc_->start(QStringLiteral(VEK_BIN_DIR "/orvemu"), args);
    if (!proc_->waitForStarted(10000)) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits in slices of 200 ms, so that the end of the process or the deadline is noticed soon. A
    // line printed just before the process ended is still read below.
    while (!proc_->canReadLine() && proc_->state() == QProcess::Running &&
           std::chrono::steady_clock::now() < deadline)
        proc_->waitForReadyRead(200);
    if (!proc_->canReadLine()) return;
    bool ok = false;
    const int port = QString::fromUtf8(proc_->readLine()).trimmed().toInt(&ok);
    if (ok) port_ = port;
}

OrvemuProcess::~OrvemuProcess() {
    stop();
}

qint64 OrvemuProcess::pid() const {
    return proc_->processId();
}

void OrvemuProcess::pause() {
    // processId() is 0 when nothing runs, and kill() with pid 0 would signal our own process
    // group.
    if (pid() > 0) ::kill(static_cast<pid_t>(pid()), SIGSTOP);
}

void OrvemuProcess::resume() {
    if (pid() > 0) ::kill(static_cast<pid_t>(pid()), SIGCONT);
}

int OrvemuProcess::finished() {
    // After a crash exitCode() means nothing, so -1 stands for it.
    exitCode_ = proc_->exitStatus() == QProcess::NormalExit ? proc_->exitCode() : -1;
    return exitCode_;
}

int OrvemuProcess::stop() {
    if (proc_->state() == QProcess::NotRunning) return exitCode_;
    // Kept here because processId() is 0 once the process has ended. SIGCONT goes first: a process
    // stopped by pause() would not act on SIGTERM.
    const auto p = static_cast<pid_t>(proc_->processId());
    ::kill(p, SIGCONT);
    ::kill(p, SIGTERM);
    if (!proc_->waitForFinished(10000)) {
        ::kill(p, SIGKILL);
        proc_->waitForFinished(5000);
        exitCode_ = -1;
        return exitCode_;
    }
    return finished();
}

void OrvemuProcess::kill() {
    if (proc_->state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(proc_->processId()), SIGKILL);
    proc_->waitForFinished(5000);
    exitCode_ = -1;
}

int OrvemuProcess::waitEnded(int timeoutMs) {
    // -1 also stands for a timeout, with the emulator still running. One that has already ended
    // goes straight to its exit code.
    if (proc_->state() != QProcess::NotRunning && !proc_->waitForFinished(timeoutMs)) return -1;
    return finished();
}

std::string OrvemuProcess::command(const std::string& text, int timeoutMs) const {
    QTcpSocket s;
    s.connectToHost("127.0.0.1", static_cast<quint16>(port_));
    if (!s.waitForConnected(timeoutMs)) return {};
    QByteArray bytes = QByteArray::fromStdString(text);
    if (!bytes.endsWith('\n')) bytes += '\n';
    s.write(bytes);
    s.waitForBytesWritten(timeoutMs);
    QByteArray reply;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // TCP may deliver the reply in pieces, so they are gathered until a line feed is in.
    while (!reply.contains('\n') && std::chrono::steady_clock::now() < deadline) {
        if (s.bytesAvailable() == 0 && !s.waitForReadyRead(timeoutMs)) break;
        reply += s.readAll();
    }
    s.disconnectFromHost();
    // Only the first line counts: "1,2\r\nmore" becomes "1,2".
    const int end = reply.indexOf('\n');
    if (end >= 0) reply.truncate(end);
    if (reply.endsWith('\r')) reply.chop(1);
    return reply.toStdString();
}

OrvemuProcess::Truth OrvemuProcess::truth() const {
    Truth t;
    std::istringstream in(command("emu,truth"));
    // Valid only if all five numbers were read in this order, separated by white space; an empty
    // reply fails at the first.
    t.valid = static_cast<bool>(in >> t.vacnm >> t.col >> t.row >> t.temp >> t.press);
    return t;
}
