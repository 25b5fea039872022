// Test support: an orvemu child process on a free loopback port and a control
// connection to steer its scene.
#pragma once

#include <QProcess>
#include <QStringList>
#include <QTcpSocket>

#include <chrono>
#include <string>
#include <thread>

#include <csignal>
#include <sys/types.h>

// Runs an orvemu child process for the object's lifetime and talks to it over one TCP connection
// on loopback. The constructor blocks until the child prints its port, and a port of 0 afterwards
// means start-up failed, so callers check ok() first. Commands go out one at a time, each waiting
// for its reply, and truth() is built on the same path.
class OrvEmu {
public:
    explicit OrvEmu(int seed, const QStringList& extra = {}) {
        QStringList args{"--port", "0",      "--print-port",       "--timing",
                         "none",   "--seed", QString::number(seed)};
        args << extra;
        // Keeps stderr out of the stream read below, whose first line must be the port number.
        proc_.setProcessChannelMode(QProcess::SeparateChannels);
        proc_.start(QString(VEK_BIN_DIR) + "/orvemu", args);
        if (!proc_.waitForStarted(10000)) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // A wake-up may bring only part of a line, so the loop waits for a complete one.
        while (!proc_.canReadLine() && std::chrono::steady_clock::now() < deadline)
            proc_.waitForReadyRead(200);
        if (proc_.canReadLine()) port_ = QString::fromUtf8(proc_.readLine()).trimmed().toInt();
    }
    ~OrvEmu() {
        ctl_.close();
        if (proc_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(proc_.processId()), SIGTERM);
            if (!proc_.waitForFinished(5000)) {
                proc_.kill();
                proc_.waitForFinished(5000);
            }
        }
    }
    OrvEmu(const OrvEmu&) = delete;
    OrvEmu& operator=(const OrvEmu&) = delete;

    int port() const { return port_; }
    bool ok() const { return port_ > 0; }

    // One command on the control connection; returns the reply line.
    std::string command(const std::string& cmd) {
        // Connects on first use and again after a drop; a failed connection yields an empty reply.
        if (ctl_.state() != QAbstractSocket::ConnectedState) {
            ctl_.connectToHost("127.0.0.1", static_cast<quint16>(port_));
            if (!ctl_.waitForConnected(5000)) return {};
        }
        ctl_.write(QByteArray::fromStdString(cmd));
        ctl_.flush();
        QByteArray reply;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // A reply can arrive in pieces; after 5 s without a newline, whatever has come is
        // returned.
        while (!reply.endsWith('\n') && std::chrono::steady_clock::now() < deadline) {
            if (ctl_.bytesAvailable() == 0) ctl_.waitForReadyRead(200);
            reply += ctl_.readAll();
        }
        return reply.trimmed().toStdString();
    }

    // "emu,truth": vacuum wavelength, spot column, row, temperature, pressure.
    struct Truth {
        double vacnm = 0, col = 0, row = 0, temp = 0, press = 0;
    };
    Truth truth() {
        Truth t;
        const QStringList f =
            QString::fromStdString(command("emu,truth")).split(' ', Qt::SkipEmptyParts);
        // A short or empty reply leaves all five values at 0.
        if (f.size() >= 5) {
            t.vacnm = f[0].toDouble();
            t.col = f[1].toDouble();
            t.row = f[2].toDouble();
            t.temp = f[3].toDouble();
            t.press = f[4].toDouble();
        }
        return t;
    }

private:
    QProcess proc_;
    QTcpSocket ctl_;
    int port_ = 0;
};
