// orvemu children on loopback addresses of their own (127.A.B.n, with A.B
// drawn per test process), TCP port 7802 as the discovery expects, started and
// stopped by pid; plus a scripted TCP peer for link timing cases.
#pragma once

#include "support/orvemu_process.h"

#include <memory>
#include <string>
#include <vector>

// The test process's own /24 on loopback: "127.A.B".
std::string loopbackPrefix();

class EmuHost {
public:
    // orvemu --host <addr> --port 7802 --timing none --seed 1 plus extra.
    EmuHost(const std::string& addr, const std::vector<std::string>& extra);
    bool ok() const { return emu_.ok() && emu_.port() == 7802; }
    const std::string& addr() const { return addr_; }
    // One command on a fresh connection; the reply line.
    std::string command(const std::string& text) const;

private:
    OrvemuProcess emu_;
    std::string addr_;
};

// Accepts one connection on 127.0.0.1; for each command line received sends
// the scripted pieces, each after its delay. closeAfter: close once the script
// has run.
struct Piece {
    int delayMs;
    std::string bytes;
};
class ScriptedPeer {
public:
    ScriptedPeer(std::vector<std::vector<Piece>> replies, bool closeAfter = false);
    ~ScriptedPeer();
    int port() const { return port_; }

private:
    int listenFd_ = -1;
    int port_ = 0;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

void ensureApp();
