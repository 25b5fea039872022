#pragma once
// Debian's mosquitto broker for the publisher's tests: its own configuration
// file in a temporary folder (listener on 127.0.0.1 only, no persistence,
// optionally a password file made with mosquitto_passwd), a free loopback
// port, stopped by pid. And mosquitto_sub / mosquitto_pub as the clients a
// user has.

#include <QTemporaryDir>

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Runs a program with arguments; standard output into `outFile` (empty: discarded).
pid_t spawnProgram(const std::vector<std::string>& argv, const std::string& outFile = {});
// Waits up to `timeout` for pid to end; its exit status, none when it did not end.
std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds timeout);

class MosquittoBroker {
public:
    struct Login {
        std::string user;
        std::string password;
    };
    // Starts the broker on a free port (or `port`); anonymous clients unless
    // a login is required. extraConfig: further lines of its configuration
    // file (e.g. "set_tcp_nodelay true").
    explicit MosquittoBroker(std::optional<Login> login = std::nullopt, int port = 0,
                             const std::vector<std::string>& extraConfig = {});
    ~MosquittoBroker();
    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; } // -1 when not running
    void stop();                       // SIGTERM, waited for
    bool restart();                    // same port and configuration

private:
    bool launch();
    QTemporaryDir dir_;
    std::string conf_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// mosquitto_sub on topic: prints "topic payload" lines (-v) into a file, ends
// after `count` messages or `seconds`.
class Subscriber {
public:
    Subscriber(int port, const std::string& topic, int count, int seconds,
               const std::vector<std::string>& extra = {});
    ~Subscriber();
    bool done(); // ended (non-blocking)
    // Waits for the end; the lines received.
    std::vector<std::string> lines(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    QTemporaryDir dir_;
    std::string out_;
    pid_t pid_ = -1;
    bool ended_ = false;
};

// mosquitto_pub one message; true when it was sent.
bool publishMessage(int port, const std::string& topic, const std::string& payload,
                    bool retain = false);
