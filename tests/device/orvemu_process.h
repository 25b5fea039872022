// Runs the instrument emulator orvemu as a child process for integration tests
// and benchmarks: free loopback port, optional pseudo-terminal, stopped by pid.
#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

class OrvemuProcess {
public:
    // Starts VEK_BIN_DIR/orvemu --port 0 --print-port --timing none --seed seed
    // (plus --pty <tmp>/usb when withPty) and waits for its port line.
    explicit OrvemuProcess(int seed = 1, bool withPty = false,
                           const std::vector<std::string>& extra = {});
    ~OrvemuProcess();

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::string ptyPath() const { return ptyPath_; }
    qint64 pid() const;
    void pause();  // SIGSTOP: the emulator stops answering, its port stays open
    void resume(); // SIGCONT

    // One command on a fresh side connection; returns the reply line (may be empty).
    std::string command(const std::string& text, int timeoutMs = 2000) const;

private:
    std::unique_ptr<QProcess> proc_;
    QTemporaryDir dir_;
    std::string ptyPath_;
    int port_ = 0;
};

// Makes sure a QCoreApplication exists (sockets and serial ports want one).
void ensureQtApp();
