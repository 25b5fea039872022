#pragma once
// End-to-end support: the emulator and vekwave as child processes on loopback,
// a blocking line client with deadlines, and a generated configuration file.

#include <QProcess>
#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace e2e {

// A free TCP port on 127.0.0.1 (bound and released).
int freePort();

// orvemu --port 0 --print-port --timing none --seed N on 127.0.0.1.
class Emulator {
public:
    explicit Emulator(int seed);
    ~Emulator(); // stops the emulator by its pid
    bool running() const;
    int port() const { return port_; }

private:
    std::unique_ptr<QProcess> proc_;
    int port_ = 0;
};

// The emulator's truth ("emu,truth" on a connection of its own).
struct Truth {
    double vacuum_nm = 0;
    double column = 0;
    double row = 0;
    double temp = 0;
    double press = 0;
};
std::optional<Truth> emulatorTruth(int emulatorPort);

// vekwave -c <dir>/e2e.cfg, offscreen, with HOME and its settings in dir.
class Vekwave {
public:
    Vekwave(const QString& dir, int emulatorPort, int serverPort);
    ~Vekwave(); // stops vekwave by its pid when still running
    bool running() const;
    // Waits up to timeout_s for the process to end; its exit code, or none.
    std::optional<int> waitExit(double timeout_s);
    // The program's standard output and error so far (for failure messages).
    std::string output() const;
    qint64 pid() const { return proc_->processId(); }

private:
    QString dir_;
    std::unique_ptr<QProcess> proc_;
};

// A blocking client of a line-oriented TCP server on 127.0.0.1.
class LineClient {
public:
    LineClient() = default;
    ~LineClient();
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool connectTo(int port);
    void close();
    bool send(const std::string& bytes);
    // Reads until the text holds `lines` line feeds or the time is up.
    std::string readLines(int lines, double timeout_s);
    // Reads whatever arrives within timeout_s.
    std::string readFor(double timeout_s);
    // Sends a request and reads its reply of `lines` lines.
    std::string ask(const std::string& request, int lines = 1, double timeout_s = 20);
    // True when the server closes the connection within timeout_s.
    bool waitClosed(double timeout_s);

private:
    int fd_ = -1;
};

} // namespace e2e
