#pragma once
// End-to-end support: vekwave as a child process on loopback with a generated
// configuration file, and a blocking line client with deadlines. The emulator
// and free ports come from the shared test support (support/).

#include <QProcess>
#include <QString>
#include <QStringList>

#include "support/free_port.h"
#include "support/orvemu_process.h"

#include <memory>
#include <optional>
#include <string>

namespace e2e {

// vekwave -c <dir>/e2e.cfg, offscreen, with HOME and its settings in dir.
class Vekwave {
public:
    // extraArgs follow "-c <dir>/e2e.cfg" on the command line; fit2d: the
    // configuration's fit mode (Fit2d = yes or no).
    Vekwave(const QString& dir, int emulatorPort, int serverPort, const QStringList& extraArgs = {},
            bool fit2d = true);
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

// One "emu,..." command on a connection to the emulator: its reply line
// without the line end ("" when none came within 10 s).
std::string emuCommand(LineClient& emulator, const std::string& command);

// The laser's true vacuum wavelength, nm ("emu,truth"'s first field); 0 when
// the emulator did not answer.
double emuTruthNm(LineClient& emulator);

} // namespace e2e
