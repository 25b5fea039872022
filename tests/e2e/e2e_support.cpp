/*
 * Runs the program under test as a child process on a generated configuration, and talks to TCP
 * servers through blocking sockets bounded by deadlines. Construction writes the configuration,
 * redirects the child's output to files and starts it; destruction stops it. On the client side a
 * connection must be made first, since sending and reading both depend on the stored descriptor,
 * and -1 there makes them fail or return empty at once. The emulator helpers at the end are built
 * on that same request and reply exchange.
 */
#include "e2e_support.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTextStream>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds) {
    return Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
}

// Clamped at 0 because poll() takes a negative timeout as "wait forever". Fractions are cut: with
// 0.4 ms left the result is 0, and poll() just checks once.
int remainingMs(Clock::time_point end) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
}

// Can block for about 10 s: 5 s for an orderly exit after SIGTERM, then up to 5 s for the killed
// process to be reaped.
void stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate(); // SIGTERM to this child's pid
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

} // namespace

Vekwave::Vekwave(const QString& dir, int emulatorPort, int serverPort, const QStringList& extraArgs,
                 bool fit2d)
    : dir_(dir), proc_(std::make_unique<QProcess>()) {
    const QString cfg = dir + "/e2e.cfg";
    QFile f(cfg);
    if (f.open(QIODevice::WriteOnly | QIODevice::Text)) {
        // The stream must end with this block: its destructor flushes the text, so the file is
        // complete before the child starts.
        QTextStream out(&f);
        out << "[comms]\nip = 127.0.0.1\nport = " << emulatorPort
            << "\ntimeout_multiplier = 1\nusb = no\nusb_port = COM15\nserver_port = " << serverPort
            << "\nserver_address = 127.0.0.1\n\n"
            << "[sensor]\nmaxshutter = 400\nshutter = 1.0\n\n"
            << "[wavemeter]\ntempdrift = yes\nFit2d = " << (fit2d ? "yes" : "no")
            << "\nFitRef = yes\nTCOgrating = no\n"
            << "FitRotated = no\nuseWLM = no\nusePKS = no\n\n"
            << "[interval]\ninterval = 0.1\ncontinuous = yes\nmaxinterval = 400\ndatadir = " << dir
            << "\n\n[display]\nunits = nm vac\n";
    }
    QDir(dir).mkpath("config");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Home and settings folders lie under dir, so the user's own settings neither affect the run
    // nor get changed by it.
    env.insert("HOME", dir);
    env.insert("XDG_CONFIG_HOME", dir + "/config");
    env.insert("XDG_DATA_HOME", dir + "/data");
    env.insert("XDG_RUNTIME_DIR", dir);
    proc_->setProcessEnvironment(env);
    proc_->setWorkingDirectory(dir);
    // Files rather than pipes: output() can read them while the child runs.
    proc_->setStandardOutputFile(dir + "/vekwave.out");
    proc_->setStandardErrorFile(dir + "/vekwave.err");
    proc_->setProgram(QStringLiteral(VEK_BIN_DIR "/vekwave"));
    proc_->setArguments(QStringList{"-c", cfg} + extraArgs);
    proc_->start();
    proc_->waitForStarted(10000);
}

Vekwave::~Vekwave() {
    stop(*proc_);
}

bool Vekwave::running() const {
    return proc_->state() == QProcess::Running;
}

// No value means still running at the deadline; -1 means ended by a crash or signal. The state is
// tested first because waitForFinished() also returns false for a process that has already ended.
std::optional<int> Vekwave::waitExit(double timeout_s) {
    if (proc_->state() != QProcess::NotRunning &&
        !proc_->waitForFinished(static_cast<int>(timeout_s * 1000)))
        return std::nullopt;
    if (proc_->exitStatus() != QProcess::NormalExit) return -1;
    return proc_->exitCode();
}

std::string Vekwave::output() const {
    std::string text;
    for (const char* name : {"/vekwave.out", "/vekwave.err"}) {
        QFile f(dir_ + name);
        if (f.open(QIODevice::ReadOnly))
            text += std::string("---- ") + (name + 1) + "\n" + f.readAll().toStdString();
    }
    return text;
}

LineClient::~LineClient() {
    close();
}

// Drops any earlier connection first. A failed attempt leaves fd_ at -1, so callers can retry on
// the same object until the server listens.
bool LineClient::connectTo(int port) {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close();
        return false;
    }
    return true;
}

void LineClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool LineClient::send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the test process. A partial send counts as failure.
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(bytes.size());
}

// On timeout, close or error the partial text is returned, so callers must check it. Bytes past
// the last wanted line feed are returned too, not kept for the next call.
std::string LineClient::readLines(int lines, double timeout_s) {
    std::string out;
    const auto end = after(timeout_s);
    char buf[65536];
    while (fd_ >= 0 && std::count(out.begin(), out.end(), '\n') < lines) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(end)) <= 0) break;
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string LineClient::readFor(double timeout_s) {
    std::string out;
    const auto end = after(timeout_s);
    char buf[65536];
    while (fd_ >= 0) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(end)) <= 0) break;
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string LineClient::ask(const std::string& request, int lines, double timeout_s) {
    if (!send(request)) return {};
    return readLines(lines, timeout_s);
}

// Data arriving meanwhile is discarded. A receive error, such as a reset, counts as closed; a
// client that is not connected gets false.
bool LineClient::waitClosed(double timeout_s) {
    const auto end = after(timeout_s);
    char buf[4096];
    while (fd_ >= 0) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(end)) <= 0) return false;
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return true;
    }
    return false;
}

std::string emuCommand(LineClient& emulator, const std::string& command) {
    std::string r = emulator.ask(command + "\n", 1, 10);
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r'))
        r.pop_back();
    return r;
}

double emuTruthNm(LineClient& emulator) {
    std::istringstream in(emuCommand(emulator, "emu,truth"));
    // Stays 0 for an empty reply; otherwise extraction stops at the first character that cannot
    // belong to a number.
    double nm = 0.0;
    in >> nm;
    return nm;
}

} // namespace e2e
