// The instrument emulator orvemu as a child process for tests and benchmarks:
// a free loopback port (--port 0 --print-port), --timing none, a fixed seed,
// an optional pseudo-terminal, commands on a side connection, stopped by pid.
#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>

class OrvemuProcess {
public:
    // Starts VEK_BIN_DIR/orvemu --host 127.0.0.1 --port 0 --print-port
    // --timing none --seed <seed> <extra...> (an option in `extra` given
    // again, such as --timing real, overrides the default) and waits up to
    // 20 s for its port line. withPty adds --pty <temporary folder>/usb.
    explicit OrvemuProcess(int seed = 1, const QStringList& extra = {}, bool withPty = false);
    ~OrvemuProcess(); // SIGCONT, SIGTERM, after 5 s SIGKILL, all by pid
    OrvemuProcess(const OrvemuProcess&) = delete;
    OrvemuProcess& operator=(const OrvemuProcess&) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::string ptyPath() const { return ptyPath_; }
    qint64 pid() const;
    void pause();  // SIGSTOP: the emulator stops answering, its port stays open
    void resume(); // SIGCONT

    // SIGTERM and wait: the exit code, -1 when it did not end normally.
    int stop();
    // SIGKILL and wait, as a crash or a pulled plug would end it.
    void kill();
    // Waits for the emulator to end by itself: its exit code, -1 otherwise.
    int waitEnded(int timeoutMs);

    // One command on a fresh side connection (a line feed is added when
    // missing); the reply line without its line ending, empty when none came
    // within timeoutMs.
    std::string command(const std::string& text, int timeoutMs = 5000) const;

    // "emu,truth": vacuum wavelength (nm), spot column and row, temperature
    // (degC) and pressure (mbar) of the emulated scene.
    struct Truth {
        bool valid = false;
        double vacnm = 0, col = 0, row = 0, temp = 0, press = 0;
    };
    Truth truth() const;

private:
    int finished();
    std::unique_ptr<QProcess> proc_;
    QTemporaryDir dir_;
    std::string ptyPath_;
    int port_ = 0;
    int exitCode_ = -1;
};
