// Starts orvemu as a child process on a free loopback port and stops it by pid.
#pragma once

#include <QDateTime>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

namespace emutest {

class EmuProcess {
public:
    explicit EmuProcess(const QStringList& extra = {}) {
        proc_.setProgram(QStringLiteral(VEK_BIN_DIR "/orvemu"));
        proc_.setArguments(
            QStringList{"--port", "0", "--print-port", "--timing", "none", "--seed", "1"} + extra);
        proc_.setProcessChannelMode(QProcess::SeparateChannels);
        proc_.start();
        if (!proc_.waitForStarted(5000)) return;
        // The first line of standard output is the port.
        QByteArray line;
        QElapsedTimerLite deadline;
        while (!line.contains('\n') && deadline.ms() < 10000) {
            proc_.waitForReadyRead(200);
            line += proc_.readAllStandardOutput();
        }
        port_ = line.trimmed().toUShort();
    }
    ~EmuProcess() { stop(); }

    quint16 port() const { return port_; }
    qint64 pid() const { return proc_.processId(); }

    // SIGTERM; returns the exit code (-1 when it did not end normally).
    int stop() {
        if (proc_.state() == QProcess::NotRunning) return exitCode_;
        proc_.terminate();
        if (!proc_.waitForFinished(10000)) {
            proc_.kill();
            proc_.waitForFinished(5000);
            exitCode_ = -1;
            return exitCode_;
        }
        exitCode_ = proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
        return exitCode_;
    }

    // Waits for the process to end by itself; its exit code, -1 otherwise.
    int waitEnded(int timeoutMs) {
        if (!proc_.waitForFinished(timeoutMs)) return -1;
        exitCode_ = proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
        return exitCode_;
    }

private:
    struct QElapsedTimerLite {
        qint64 start = QDateTime::currentMSecsSinceEpoch();
        qint64 ms() const { return QDateTime::currentMSecsSinceEpoch() - start; }
    };
    QProcess proc_;
    quint16 port_ = 0;
    int exitCode_ = -1;
};

} // namespace emutest
