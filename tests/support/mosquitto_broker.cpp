/*
 * Runs the mosquitto broker and its command line clients as child processes, started by
 * spawnProgram and reaped by waitExit. The broker's constructor writes the configuration file
 * before launch starts the program and polls the port; restart uses the same file and port again.
 * A subscriber's child writes to a file, which lines() reads after waiting for the child.
 */
#include "support/mosquitto_broker.h"

#include "support/free_port.h"

#include <QFile>
#include <QTextStream>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

// Returns at once with the child's pid, or -1; the caller has to reap the child with waitExit.
// argv needs at least the program name, which is looked up in PATH.
pid_t spawnProgram(const std::vector<std::string>& argv, const std::string& outFile) {
    std::vector<char*> args;
    // These pointers reach into argv's strings, so argv must stay unchanged until the spawn is
    // done.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Only standard output is redirected. Standard error is inherited, so the broker's error log
    // shows up in the test's own output.
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO,
                                     outFile.empty() ? "/dev/null" : outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Polls every 10 ms and checks at least once, so a timeout of 0 serves as a quick look. Success
// reaps the child: its status can be fetched only once.
std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // A child ended by a signal gives 128 plus the signal number, as in a shell: SIGTERM (15)
        // gives 143.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Nothing to wait for, for example a child already reaped. The -1 is a value, so callers
        // take it as ended and not as a timeout.
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

namespace {

bool accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

void writeFile(const std::string& path, const std::string& text) {
    QFile f(QString::fromStdString(path));
    if (f.open(QIODevice::WriteOnly)) f.write(text.data(), static_cast<qint64>(text.size()));
}

} // namespace

MosquittoBroker::MosquittoBroker(std::optional<Login> login, int port,
                                 const std::vector<std::string>& extraConfig)
    : port_(port ? port : freePort()) {
    const std::string dir = dir_.path().toStdString();
    conf_ = dir + "/mosquitto.conf";
    std::string text = "listener " + std::to_string(port_) + " 127.0.0.1\n" +
                       "persistence false\n" + "log_dest stderr\n" + "log_type error\n";
    // Started as root the broker would become user "mosquitto", who cannot
    // read the files of this temporary folder: it stays who we are.
    if (const passwd* pw = ::getpwuid(::getuid()))
        text += "user " + std::string(pw->pw_name) + "\n";
    if (login) {
        const std::string pw = dir + "/passwords";
        // Without -c mosquitto_passwd updates an existing file, so an empty one has to be there
        // first.
        writeFile(pw, "");
        const pid_t p = spawnProgram({"mosquitto_passwd", "-b", pw, login->user, login->password});
        // The broker reads the password file when it starts, so the entry must be complete before
        // launch().
        if (p > 0) waitExit(p, std::chrono::seconds(10));
        text += "allow_anonymous false\npassword_file " + pw + "\n";
    } else {
        text += "allow_anonymous true\n";
    }
    for (const std::string& line : extraConfig)
        text += line + "\n";
    writeFile(conf_, text);
    launch();
}

MosquittoBroker::~MosquittoBroker() {
    stop();
}

// Ready means that the port accepts a TCP connection, tried every 20 ms for up to 10 s. On failure
// pid_ is -1 again and running() is false.
bool MosquittoBroker::launch() {
    pid_ = spawnProgram({"mosquitto", "-c", conf_});
    if (pid_ <= 0) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (accepts(port_)) return true;
        // A broker that has ended, say over a bad configuration line, will not open the port: no
        // need to sit out the 10 s.
        if (waitExit(pid_, std::chrono::milliseconds(0))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return false;
}

// May be called repeatedly: pid_ is -1 afterwards, which makes the next call return at once. A
// broker that outlasts SIGTERM by 10 s gets SIGKILL.
void MosquittoBroker::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!waitExit(pid_, std::chrono::seconds(10))) {
        ::kill(pid_, SIGKILL);
        waitExit(pid_, std::chrono::seconds(10));
    }
    pid_ = -1;
}

bool MosquittoBroker::restart() {
    stop();
    return launch();
}

Subscriber::Subscriber(int port, const std::string& topic, int count, int seconds,
                       const std::vector<std::string>& extra) {
    out_ = dir_.path().toStdString() + "/sub.txt";
    std::vector<std::string> argv{"mosquitto_sub",
                                  "-h",
                                  "127.0.0.1",
                                  "-p",
                                  std::to_string(port),
                                  "-t",
                                  topic,
                                  "-v",
                                  "-C",
                                  std::to_string(count),
                                  "-W",
                                  std::to_string(seconds)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    pid_ = spawnProgram(argv, out_);
    // Subscribed once the broker has the connection: give it a moment to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

Subscriber::~Subscriber() {
    // A child already reaped is left alone, since its pid may belong to another process by now.
    if (pid_ > 0 && !ended_) {
        ::kill(pid_, SIGTERM);
        waitExit(pid_, std::chrono::seconds(5));
    }
}

bool Subscriber::done() {
    // ended_ remembers the one successful wait, because a reaped pid cannot be waited for again.
    if (!ended_ && pid_ > 0 && waitExit(pid_, std::chrono::milliseconds(0))) ended_ = true;
    return ended_;
}

// When the timeout passes first, the lines written so far are returned and a later call can wait
// again.
std::vector<std::string> Subscriber::lines(std::chrono::milliseconds timeout) {
    if (!ended_ && pid_ > 0 && waitExit(pid_, timeout)) ended_ = true;
    std::vector<std::string> out;
    QFile f(QString::fromStdString(out_));
    if (!f.open(QIODevice::ReadOnly)) return out;
    // The text after the last line feed is an empty piece: "a 1\nb 2\n" splits into three, of
    // which two are kept.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty()) out.push_back(line.toStdString());
    return out;
}

// With QoS 1 mosquitto_pub waits for the broker's acknowledgement before it exits with 0, so true
// means that the broker has the message.
bool publishMessage(int port, const std::string& topic, const std::string& payload, bool retain) {
    std::vector<std::string> argv{
        "mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", topic, "-m",
        payload,         "-q", "1"};
    if (retain) argv.push_back("-r");
    const pid_t p = spawnProgram(argv);
    return p > 0 && waitExit(p, std::chrono::seconds(10)) == 0;
}
