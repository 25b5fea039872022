// The server over real loopback sockets, on its own thread, with a stand-in
// for the measurement panel and a clock of the test's own. The test's thread
// plays the measurement thread (tick: runQueued). Accepting, answering
// without the measurement thread, hand-over and each client's order,
// closing, dropping, framing, limits, access, the log, die.
#include "server/wmserver.h"

#include "core/serversettings.h"
#include "core/wmv.h"
#include "core/wmvair.h"
#include "fake_handlers.h"
#include "server/access.h"
#include "server/reply.h"
#include "support/free_port.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iostream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The system's Python when there is one (a version manager's shim can take
// seconds to start), else the one on the PATH.
QString python3() {
    return QFile::exists("/usr/bin/python3") ? QString("/usr/bin/python3") : QString("python3");
}

using Clock = std::chrono::steady_clock;

class SocketTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "server_socket_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
    }

    void SetUp() override {
        port_ = freePort();
        wmv.server_port = port_;
        // A full sensor row, for spectrum and peak.
        wmv.x.resize(2592);
        wmv.y.resize(2592);
        for (std::size_t i = 0; i < wmv.x.size(); ++i) {
            wmv.x[i] = 780.0 + 0.01 * static_cast<double>(i);
            wmv.y[i] = static_cast<double>(i % 97);
        }
        auto serv = serve_connect(wmv, "127.0.0.1", port_);
        ASSERT_TRUE(serv);
        auto fake = std::make_unique<FakeHandlers>(wmv);
        h = fake.get();
        server = std::make_unique<WmServer>(wmv, std::move(serv), std::move(fake));
        server->setDieAction([this] { ++dies; });
        server->setClock([this] { return now.load(); });
        server->setLog(&log);
        server->start();
    }

    void TearDown() override {
        for (int fd : clients_)
            ::close(fd);
        server.reset();
        QCoreApplication::processEvents();
    }

    // The server's clock moves on by dt seconds.
    void advance(double dt) { now.store(now.load() + dt); }

    // A good reading in the state record, published on the bus (acquisition
    // as wmv.acquire says).
    void measured(double raw, double t) {
        wmv.wavelength = raw;
        wmv.last_good_time = t;
        wmv.reading_reason = ReadingReason::good;
        h->publish();
    }

    // One tick of the measurement thread: events, then the server's part.
    void tick() {
        QCoreApplication::processEvents();
        server->runQueued();
    }

    // Ticks until pred holds or 5 s have passed.
    bool tickUntil(const std::function<bool()>& pred) {
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < end) {
            tick();
            if (pred()) return true;
            std::this_thread::yield();
        }
        return pred();
    }

    // Waits, without ticking (the measurement thread away), until pred holds
    // or 5 s have passed.
    static bool waitUntil(const std::function<bool()>& pred) {
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < end) {
            if (pred()) return true;
            std::this_thread::yield();
        }
        return pred();
    }

    // A connection that the server has not necessarily accepted yet.
    int rawConnect(int rcvbuf = 0) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port_));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        clients_.push_back(fd);
        return fd;
    }

    int connectClient(int rcvbuf = 0) {
        const std::size_t before = server->clientCount();
        const int fd = rawConnect(rcvbuf);
        EXPECT_TRUE(waitUntil([&] { return server->clientCount() == before + 1; }));
        return fd;
    }

    static void send(int fd, const std::string& bytes) {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // What has arrived on fd, without waiting; sets eof when the server closed it.
    static std::string drain(int fd, bool* eof = nullptr) {
        std::string out;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 && eof) *eof = true;
            return out;
        }
    }

    // Reads fd until the text holds `lines` line feeds (5 s at most), ticking
    // or not.
    static std::string readLines(int fd, int lines, const std::function<void()>& meanwhile = {}) {
        std::string reply;
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (std::count(reply.begin(), reply.end(), '\n') < lines && Clock::now() < end) {
            if (meanwhile) meanwhile();
            reply += drain(fd);
        }
        return reply;
    }

    // Sends a request (after a tick: the server's copy of the state record is
    // up to date) and ticks until the reply holds `lines` line feeds.
    std::string ask(int fd, const std::string& request, int lines = 1) {
        tick();
        send(fd, request);
        return readLines(fd, lines, [this] { tick(); });
    }

    // Lines the server logged since the last call (printed by a tick).
    std::vector<std::string> newLogLines() {
        tick();
        std::vector<std::string> lines;
        std::istringstream in(log.str().substr(logRead_));
        logRead_ = log.str().size();
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }

    static QCoreApplication* app_;
    std::atomic<double> now{1000.0}; // the server's clock, s
    std::ostringstream log;
    std::size_t logRead_ = 0;
    Wmv wmv;
    FakeHandlers* h = nullptr;
    std::unique_ptr<WmServer> server;
    std::atomic<int> dies{0};
    int port_ = 0;
    std::vector<int> clients_;
};

QCoreApplication* SocketTest::app_ = nullptr;

TEST_F(SocketTest, AnswersHelp) {
    const int c = connectClient();
    wmv.serial = "W2001101140601";
    wmv.minlambda = 769.5986;
    wmv.maxlambda = 792.2942;
    const std::string reply = ask(c, "help\n", 3);
    EXPECT_EQ(reply, "vekwave running wavemeter W2001101140601\n"
                     "Wavelength range 769.6 to 792.3nm, difference 22.7nm\n"
                     "Valid commands: start, stop, wave, spectrum, exposure, peak, fast, twod, "
                     "drift, close, die, kill\n");
}

TEST_F(SocketTest, SecondListenerOnSamePortFails) {
    Wmv other;
    other.server_port = port_;
    EXPECT_EQ(serve_connect(other, "127.0.0.1", port_), nullptr);
    EXPECT_EQ(other.server_port, 0);
    Wmv bad;
    bad.server_port = 7803;
    EXPECT_EQ(serve_connect(bad, "not an address", 7803), nullptr);
    EXPECT_EQ(bad.server_port, 0);
}

TEST_F(SocketTest, SecondClientClosingLeavesFirstServed) {
    const int a = connectClient();
    const int b = connectClient();
    ASSERT_EQ(server->clientCount(), 2u);
    send(b, "close\n");
    bool eof = false;
    ASSERT_TRUE(waitUntil([&] {
        drain(b, &eof);
        return eof;
    }));
    EXPECT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
    EXPECT_EQ(ask(a, "stop\n"), wmserver::kErrNotRunning);
    EXPECT_EQ(ask(a, "start\n"), wmserver::kReplyOk);
    EXPECT_TRUE(wmv.acquire);
}

TEST_F(SocketTest, ClientThatHangsUpIsDropped) {
    const int a = connectClient();
    const int b = connectClient();
    ::close(b);
    clients_.erase(std::find(clients_.begin(), clients_.end(), b));
    EXPECT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
    EXPECT_EQ(ask(a, "exposure\n"), "OK: 1.00\n");
    EXPECT_TRUE(h->calls.empty());
}

// Requests that read are answered by the server's thread alone: clients that
// connect and send at once, one request or several in a packet, get every
// reply with no tick of the measurement thread at all.
TEST_F(SocketTest, ReadingRequestsNeedNoMeasurementThread) {
    wmv.acquire = true;
    wmv.units = "nm raw";
    measured(780.25, 1.7e9);
    const std::string value = wmserver::valueReply(1.7e9, 780.25);
    std::vector<int> fds;
    for (int k = 0; k < 10; ++k) {
        fds.push_back(rawConnect());
        send(fds.back(), k % 2 ? "exposure\nwave\n" : "last\n");
    }
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(readLines(fds[k], k % 2 ? 2 : 1), k % 2 ? "OK: 1.00\n" + value : value) << k;
    EXPECT_EQ(server->clientCount(), 10u);
    EXPECT_TRUE(h->callList().empty());
}

// A request that steers waits for the measurement thread, and a client's
// later requests wait behind it: replies come in the client's order. A stop
// followed by wave: the wave, now that acquisition is off, measures once on
// the measurement thread. Another client is answered meanwhile.
TEST_F(SocketTest, SteeringRequestsKeepEachClientsOrder) {
    wmv.acquire = true;
    wmv.units = "nm raw";
    measured(780.25, 1.7e9);
    const int a = connectClient();
    const int b = connectClient();
    tick();
    send(a, "twod,1\nexposure\nstop\nwave\n");
    server->settle();
    EXPECT_EQ(drain(a), ""); // nothing before its steering request's reply
    send(b, "last\n");
    EXPECT_EQ(readLines(b, 1).substr(0, 3), "OK:");
    EXPECT_TRUE(h->callList().empty());
    h->onProfile = [this] { wmv.wavelength = 780.5; };
    const std::string replies = readLines(a, 4, [&] { tick(); });
    EXPECT_EQ(replies, "OK:\nOK: 1.00\nOK:\n" + wmserver::valueReply(1.7e9, 780.5));
    EXPECT_EQ(h->callList(),
              (std::vector<std::string>{"TwodModeChanged:2", "StartStop", "WmProfile"}));
}

// Clients that always have a steering request waiting take turns: each has
// at most one handed over, and its next joins the back of the queue.
TEST_F(SocketTest, BusyClientsTakeTurns) {
    const int fds[] = {connectClient(), connectClient(), connectClient()};
    for (int k = 0; k < 3; ++k) {
        send(fds[k], "twod,1\ntwod,1\n");
        server->settle();
    }
    std::string order;
    std::string got[3];
    for (int round = 0; round < 6; ++round) {
        tick(); // one handed-over request
        const bool replied = waitUntil([&] {
            for (int k = 0; k < 3; ++k) {
                got[k] += drain(fds[k]);
                if (!got[k].empty()) {
                    order += static_cast<char>('a' + k);
                    got[k].clear();
                    return true;
                }
            }
            return false;
        });
        ASSERT_TRUE(replied) << order;
    }
    EXPECT_EQ(order, "abcabc");
}

// TCP keeps no packet boundaries: a request is a line, whatever pieces it
// comes in, and every reply pairs with its request.
TEST_F(SocketTest, RequestsAreLinesWhateverThePackets) {
    wmv.acquire = true;
    wmv.units = "nm raw";
    measured(780.25, 1.7e9);
    const std::string value = wmserver::valueReply(1.7e9, 780.25);
    struct Case {
        const char* name;
        std::vector<std::string> pieces; // sent one by one, each read on its own
        double pause;                    // s between the pieces (the server's clock)
        std::string replies;
    };
    const Case cases[] = {
        {"\"wa\" + \"ve\\n\"", {"wa", "ve\n"}, 0.01, value},
        {"\"wave\" + \"\\n\"", {"wave", "\n"}, 0.05, value},
        {"\"wave\\nwave\\n\"", {"wave\nwave\n"}, 0, value + value},
        {"\"wave\\nla\" + \"st\\n\"", {"wave\nla", "st\n"}, 0.01, value + value},
        {"\"wave\\r\" + \"\\n\"", {"wave\r", "\n"}, 0.01, value},
        {"\"wave\", silence, its late \"\\n\"", {"wave", "\n"}, 0.5, value},
        {"300 bytes", {std::string(300, 'w') + "\n"}, 0, wmserver::kErrTooLong},
        {"300 bytes in pieces, then a request",
         {std::string(200, 'w'), std::string(100, 'w'), "\nwave\n"},
         0.01,
         std::string(wmserver::kErrTooLong) + value},
    };
    for (const Case& c : cases) {
        const int fd = connectClient();
        std::string reply;
        for (const std::string& piece : c.pieces) {
            send(fd, piece);
            server->settle(); // the server reads this piece before the next is sent
            advance(c.pause);
            server->settle(); // and looks at the clock before the next arrives
            reply += drain(fd);
        }
        waitUntil([&] {
            reply += drain(fd);
            return reply.size() >= c.replies.size();
        });
        advance(1.0); // nothing else comes, however long the server waits
        server->settle();
        server->settle();
        reply += drain(fd);
        EXPECT_EQ(reply, c.replies) << c.name;
        EXPECT_EQ(ask(fd, "exposure\n"), "OK: 1.00\n") << c.name;
        ::close(fd);
        clients_.erase(std::find(clients_.begin(), clients_.end(), fd));
        waitUntil([&] { return server->clientCount() == 0; });
    }
}

// A peer that sends "exposure" with no line end is answered once nothing
// has followed for 100 ms.
TEST_F(SocketTest, RequestWithoutLineEndIsAnsweredAfter100Ms) {
    const int c = connectClient();
    send(c, "exposure");
    server->settle();
    advance(0.099);
    server->settle();
    server->settle();
    EXPECT_EQ(drain(c), "");
    advance(0.001);
    EXPECT_EQ(readLines(c, 1), "OK: 1.00\n");
    // its line end, late, is no request of its own
    send(c, "\n");
    server->settle();
    server->settle();
    EXPECT_EQ(drain(c), "");
    EXPECT_EQ(ask(c, "exposure\n"), "OK: 1.00\n");
}

// Requests no client should send: each is answered once, nothing is run, and
// the same connection and another one are served normally afterwards.
TEST_F(SocketTest, BadRequestsAreAnsweredOnceAndServingGoesOn) {
    wmv.acquire = true; // wave, width, uncert read the last measurement
    struct Case {
        std::string name;
        std::string bytes;
        std::string replies;
    };
    std::string hundred, hundredReplies;
    for (int i = 0; i < 100; ++i) {
        hundred += "last\n";
        hundredReplies += wmserver::kErrNoMeasurement;
    }
    const std::string invalid = wmserver::kErrInvalidCommand;
    const Case cases[] = {
        {"line end only", "\n", invalid},
        {"blanks", " \t \r\n", invalid},
        {"invalid UTF-8", "\xff\xfe\xc3\x28,nm vac\n", invalid},
        {"NUL after the command", std::string("wave\0\n", 6), invalid},
        {"NUL only", std::string("\0\0\0\n", 4), invalid},
        {"10 KB", std::string(10240, 'w') + "\n", wmserver::kErrTooLong},
        {"100 requests in one packet", hundred, hundredReplies},
    };
    const int other = connectClient();
    for (const Case& c : cases) {
        const int fd = connectClient();
        std::string reply = ask(
            fd, c.bytes, static_cast<int>(std::count(c.replies.begin(), c.replies.end(), '\n')));
        server->settle();
        server->settle();
        reply += drain(fd);
        EXPECT_EQ(reply, c.replies) << c.name;
        EXPECT_TRUE(h->calls.empty()) << c.name;
        EXPECT_EQ(ask(fd, "exposure\n"), "OK: 1.00\n") << c.name;
        EXPECT_EQ(ask(other, "exposure\n"), "OK: 1.00\n") << c.name;
        h->calls.clear();
    }
}

// What a peer sends reaches the log as one printable line of bounded length
// (no escape sequence, no forged line), and a flood of them is cut to a few
// lines a second and a count.
TEST_F(SocketTest, PeerTextInTheLogIsOneShortPrintableLine) {
    wmv.acquire = true;
    struct Case {
        const char* name;
        std::string bytes;
        const char* logged; // what the line holds
    };
    const Case cases[] = {
        {"escape sequences", "\x1b[2J\x1b]0;owned\x07\n", "|\\x1b[2J\\x1b]0;owned\\x07|"},
        {"carriage return inside", "wa\rve\n", "|wa\\x0dve|"},
        {"a forged log line", "last\nvekwave server: client (6.6.6.6) connected\n",
         "|vekwave server: client (6.6.6.6) connected|"},
        {"2 KB", std::string(2048, 'x') + "\n", "request too long from 127.0.0.1"},
        {"not UTF-8", "\xff\xfe\x80\n", "|\\xff\\xfe\\x80|"},
        {"steering with garbage", "exposure,\x1b[31m" + std::string(300 - 14, 'r') + "x\n",
         "request too long"},
        {"steering with an escape", "twod,\x1b[31m\n", "|twod,\\x1b[31m| from 127.0.0.1"},
    };
    const int c = connectClient();
    newLogLines();
    for (const Case& k : cases) {
        advance(1.0); // a new second of the log's limit
        send(c, k.bytes);
        std::string reply;
        tickUntil([&] {
            reply += drain(c);
            return !reply.empty() && reply.back() == '\n' &&
                   std::count(reply.begin(), reply.end(), '\n') >=
                       std::count(k.bytes.begin(), k.bytes.end(), '\n');
        });
        const auto lines = newLogLines();
        ASSERT_EQ(lines.size(), 1u) << k.name << ": " << log.str();
        EXPECT_NE(lines[0].find(k.logged), std::string::npos) << k.name << ": " << lines[0];
        EXPECT_LE(lines[0].size(), 160u) << k.name;
        for (unsigned char ch : lines[0])
            EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << k.name << ": " << lines[0];
    }
    // a flood: 50 invalid requests in one packet, ten lines, then the count
    advance(1.0);
    std::string flood;
    for (int i = 0; i < 50; ++i)
        flood += "bogus\n";
    EXPECT_EQ(ask(c, flood, 50).size(), 50 * std::string(wmserver::kErrInvalidCommand).size());
    EXPECT_EQ(newLogLines().size(), 10u);
    advance(1.0);
    server->settle();
    EXPECT_EQ(newLogLines(),
              std::vector<std::string>{"vekwave server: 40 more messages about requests dropped"});
}

// A client that sends requests and never reads its replies: it is not read
// from once more than 1 MB waits for it, the others are served, and it is
// closed with one log line when it has not read within 30 s.
TEST_F(SocketTest, ClientThatNeverReadsIsBoundedThenClosed) {
    wmv.units = "nm raw";
    h->publish();
    const int greedy = connectClient(4096);
    const int polite = connectClient();
    std::string many;
    for (int i = 0; i < 400; ++i)
        many += "spectrum\n";
    send(greedy, many);
    const std::size_t oneReply =
        wmserver::spectrumReply(wmv.x, wmv.y, Unit::nm_raw, airOf(wmv)).size();
    ASSERT_TRUE(waitUntil([&] { return server->queuedBytes() > (1u << 20); }));
    for (int i = 0; i < 50; ++i)
        server->settle();
    EXPECT_LE(server->queuedBytes(), (1u << 20) + oneReply);
    EXPECT_EQ(ask(polite, "exposure\n"), "OK: 1.00\n");
    EXPECT_EQ(server->clientCount(), 2u);
    newLogLines();
    advance(29.0);
    server->settle();
    EXPECT_EQ(server->clientCount(), 2u);
    advance(1.5);
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 1u; }));
    const auto lines = newLogLines();
    ASSERT_EQ(lines.size(), 1u) << log.str();
    EXPECT_NE(lines[0].find("closing connection to 127.0.0.1"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("unread for 30 s"), std::string::npos) << lines[0];
    EXPECT_EQ(server->queuedBytes(), 0u);
    EXPECT_EQ(ask(polite, "exposure\n"), "OK: 1.00\n");
}

// Many clients that never read: the replies queued for all of them together
// stay under the total limit (here scaled down from 48 and 64 MB), and a
// client that reads is still answered.
TEST_F(SocketTest, RepliesQueuedForAllClientsStayUnderTheLimit) {
    ServerLimits limits;
    limits.stallBytes = 256u << 10;
    limits.queueSoft = 600u << 10;
    limits.queueMax = 1u << 20;
    limits.replyReserve = 128u << 10;
    server->setLimits(limits);
    wmv.units = "nm raw";
    h->publish();
    std::string many;
    for (int i = 0; i < 60; ++i)
        many += "spectrum\n";
    std::vector<int> greedy;
    for (int i = 0; i < 8; ++i) {
        greedy.push_back(connectClient(4096));
        send(greedy.back(), many);
    }
    const int polite = connectClient();
    std::size_t highest = 0;
    auto watch = [&] {
        for (int i = 0; i < 300; ++i) {
            server->settle();
            highest = std::max(highest, server->queuedBytes());
        }
    };
    watch();
    EXPECT_GT(highest, limits.queueSoft); // the limit was reached...
    EXPECT_LE(highest, limits.queueMax);  // ...and held
    EXPECT_EQ(ask(polite, "exposure\n"), "OK: 1.00\n");
    watch();
    EXPECT_LE(highest, limits.queueMax);
    EXPECT_EQ(server->clientCount(), 9u);
}

// More clients than the cap: those beyond it are told and closed, the log
// says so at most once a second, and the clients already served go on.
TEST_F(SocketTest, ClientsBeyondTheCapAreRefused) {
    server->setMaxClients(2);
    const int a = connectClient();
    connectClient();
    newLogLines();
    auto refused = [&] {
        const int fd = rawConnect();
        std::string got;
        bool eof = false;
        EXPECT_TRUE(tickUntil([&] {
            got += drain(fd, &eof);
            return eof;
        }));
        EXPECT_EQ(got, "ERR: too many clients\n");
    };
    for (int i = 0; i < 3; ++i)
        refused();
    EXPECT_EQ(server->clientCount(), 2u);
    auto lines = newLogLines();
    ASSERT_EQ(lines.size(), 1u) << log.str();
    EXPECT_EQ(
        lines[0],
        "vekwave server: client (127.0.0.1) refused: 2 clients connected (server_max_clients)");
    advance(1.0);
    refused();
    lines = newLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("(2 similar messages dropped)"), std::string::npos) << lines[0];
    EXPECT_EQ(ask(a, "exposure\n"), "OK: 1.00\n");
}

// server_control: a peer outside the list reads but does not steer; every
// steering request, obeyed or refused, is logged with the peer's address.
TEST_F(SocketTest, PeersOutsideServerControlReadButDoNotSteer) {
    wmv.acquire = true;
    wmv.units = "nm raw";
    measured(780.25, 1.7e9);
    server->setControl(*parseServerControl("192.0.2.0/24")); // loopback is not in it
    const int c = connectClient();
    newLogLines();
    EXPECT_EQ(ask(c, "wave\n"), wmserver::valueReply(1.7e9, 780.25));
    EXPECT_EQ(ask(c, "exposure\n"), "OK: 1.00\n");
    EXPECT_EQ(ask(c, "help\n", 3).rfind("vekwave running", 0), 0u);
    EXPECT_TRUE(newLogLines().empty());
    for (const char* steer : {"stop\n", "start\n", "exposure,5\n", "exposure,auto\n", "fast\n",
                              "twod,0\n", "drift,0\n", "die\n", "kill\n"}) {
        EXPECT_EQ(ask(c, steer), wmserver::kErrNotPermitted) << steer;
        const auto lines = newLogLines();
        ASSERT_EQ(lines.size(), 1u) << steer;
        EXPECT_EQ(lines[0], "vekwave server: refused |" +
                                std::string(steer, std::strlen(steer) - 1) +
                                "| from 127.0.0.1 (not permitted by server_control)");
    }
    EXPECT_TRUE(wmv.acquire);
    EXPECT_TRUE(h->calls.empty());
    EXPECT_EQ(dies, 0);

    server->setControl(*parseServerControl("local"));
    EXPECT_EQ(ask(c, "stop\n"), wmserver::kReplyOk);
    EXPECT_FALSE(wmv.acquire);
    EXPECT_EQ(newLogLines(), std::vector<std::string>{"vekwave server: |stop| from 127.0.0.1"});
}

TEST_F(SocketTest, DieEndsWithoutReply) {
    const int c = connectClient();
    send(c, "die\n");
    ASSERT_TRUE(tickUntil([&] { return dies == 1; }));
    EXPECT_EQ(drain(c), "");
}

// A client that sends its request and shuts down its sending side at once
// still gets the whole reply, then the server closes the connection.
TEST_F(SocketTest, ClientThatHalfClosesGetsItsReply) {
    for (bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "stopped");
        wmv.acquire = running;
        for (int i = 0; i < 5; ++i) {
            const int c = connectClient();
            send(c, "exposure\n");
            ASSERT_EQ(::shutdown(c, SHUT_WR), 0);
            std::string reply;
            bool eof = false;
            EXPECT_TRUE(tickUntil([&] {
                reply += drain(c, &eof);
                return eof;
            }));
            EXPECT_EQ(reply, "OK: 1.00\n");
            EXPECT_TRUE(waitUntil([&] { return server->clientCount() == 0; }));
        }
    }
    // start and stop were carried out and answered
    for (const auto& [request, reply] :
         {std::pair{"stop\n", wmserver::kReplyOk}, std::pair{"start\n", wmserver::kReplyOk},
          std::pair{"start\n", wmserver::kErrAlreadyRunning}}) {
        const int c = connectClient();
        send(c, request);
        ::shutdown(c, SHUT_WR);
        std::string got;
        bool eof = false;
        tickUntil([&] {
            got += drain(c, &eof);
            return eof;
        });
        EXPECT_EQ(got, reply) << request;
        // Gone from the server's count too before the next one connects (the
        // reply's end is seen a moment before the count follows).
        EXPECT_TRUE(waitUntil([&] { return server->clientCount() == 0; }));
    }
}

// The clients users have: each sends one request and half-closes at once.
TEST_F(SocketTest, RealHalfClosingClientsGetEveryReply) {
    const QString port = QString::number(port_);
    const struct {
        const char* program;
        const char* package;
        QString script;
    } clients[] = {
        {"nc", "netcat-openbsd", "printf 'exposure\\n' | nc -N 127.0.0.1 " + port},
        {"socat", "socat", "echo exposure | socat - TCP:127.0.0.1:" + port},
        {"python3", "python3",
         "" + python3() + " -c \"import socket\ns = socket.create_connection(('127.0.0.1', " +
             port +
             "))\ns.sendall(b'exposure\\n')\ns.shutdown(socket.SHUT_WR)\n"
             "d = b''\nwhile True:\n    b = s.recv(4096)\n    if not b: break\n"
             "    d += b\nprint(d.decode(), end='')\""},
    };
    for (const auto& client : clients) {
        // A real-client check that did not run is a check that did not happen.
        ASSERT_FALSE(QStandardPaths::findExecutable(client.program).isEmpty())
            << client.program << " is missing: install the package " << client.package
            << " (scripts/setup does)";
        for (bool running : {false, true}) {
            wmv.acquire = running;
            int answered = 0;
            for (int i = 0; i < 20; ++i) {
                QProcess p;
                p.start("sh", {"-c", client.script});
                ASSERT_TRUE(p.waitForStarted(5000)) << client.program;
                tickUntil([&] { return p.state() == QProcess::NotRunning; });
                if (p.state() != QProcess::NotRunning) p.kill();
                p.waitForFinished(1000);
                const std::string out = p.readAllStandardOutput().toStdString();
                answered += out == "OK: 1.00\n" ? 1 : 0;
            }
            EXPECT_EQ(answered, 20) << client.program << (running ? " running" : " stopped");
        }
    }
}

// The measurement thread blocked inside a measurement step (an instrument
// that does not answer): a second client's wave is still answered at once
// from the latest reading; once the bus's watchdog has spoken, with
// "link_lost"; the first client's steering request is answered when the step
// ends, and die still ends the program then.
TEST_F(SocketTest, ReadingsAreServedWhileTheMeasurementThreadIsBlocked) {
    std::int64_t monoNs = 1'000'000'000; // the bus's clock (read by the test's thread only)
    h->readings.setClocks([&] { return monoNs; }, [] { return 1.7e9 + 5.0; });
    h->readings.setFreshLimit(1.0);
    wmv.acquire = true;
    wmv.units = "nm raw";
    measured(780.25, 1.7e9);
    const std::string value = wmserver::valueReply(1.7e9, 780.25);
    const int a = connectClient();
    const int b = connectClient();
    tick();

    // The latch the step waits on.
    std::mutex m;
    std::condition_variable cv;
    bool inStep = false, released = false;
    h->onProfile = [&] {
        std::unique_lock<std::mutex> lock(m);
        inStep = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
    };
    // The measurement thread: one step (it blocks), then its ticks.
    std::atomic<bool> done{false};
    std::thread measurement([&] {
        h->WmProfile();
        while (!done.load()) {
            server->runQueued();
            std::this_thread::yield();
        }
    });
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return inStep; }));
    }
    send(a, "twod,0\nexposure\n");
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        send(b, "wave\n");
        EXPECT_EQ(readLines(b, 1), value) << i;
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
    }
    monoNs += 1'100'000'000; // no reading for longer than the freshness limit
    ASSERT_TRUE(h->readings.checkStale(monoNs));
    for (const char* request : {"wave\n", "last\n", "width,THz\n"}) {
        send(b, request);
        EXPECT_EQ(readLines(b, 1), "ERR: no valid measurement: link_lost\n") << request;
    }
    EXPECT_EQ(drain(a), ""); // its steering request waits for the step
    {
        std::lock_guard<std::mutex> lock(m);
        released = true;
    }
    cv.notify_all();
    EXPECT_EQ(readLines(a, 2), "OK:\nOK: 1.00\n");
    send(a, "die\n");
    EXPECT_TRUE(waitUntil([&] { return dies == 1; }));
    done = true;
    measurement.join();
    EXPECT_EQ(h->callList(), (std::vector<std::string>{"WmProfile", "TwodModeChanged:0"}));
}

TEST_F(SocketTest, SpectrumOfAFullRowArrivesWhole) {
    const int c = connectClient();
    wmv.units = "nm raw";
    h->publish();
    const std::string reply = ask(c, "spectrum\n", 2593);
    EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 2593);
    EXPECT_EQ(reply.rfind("OK:\n", 0), 0u);
}

} // namespace

namespace {

TEST_F(SocketTest, StartServerOpensOnTheConfiguredAddress) {
    Wmv other;
    other.server_address = "127.0.0.1";
    other.server_port = freePort();
    auto wms = startServer(other, std::make_unique<FakeHandlers>(other));
    ASSERT_TRUE(wms);
    EXPECT_EQ(other.wms, wms.get());
    EXPECT_EQ(wms->serverPort(), other.server_port);
    wms.reset();
    EXPECT_EQ(other.wms, nullptr);
}

TEST_F(SocketTest, StartServerRefusesUsbNoPortAndBusyPort) {
    Wmv usb;
    usb.usb = true;
    usb.server_address = "127.0.0.1";
    usb.server_port = freePort();
    EXPECT_EQ(startServer(usb, std::make_unique<FakeHandlers>(usb)), nullptr);
    EXPECT_EQ(usb.wms, nullptr);
    // nothing listens on the configured port
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(usb.server_port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ::close(fd);

    Wmv none;
    none.server_address = "127.0.0.1";
    EXPECT_EQ(startServer(none, std::make_unique<FakeHandlers>(none)), nullptr);

    Wmv busy;
    busy.server_address = "127.0.0.1";
    busy.server_port = port_; // the fixture's server listens there
    EXPECT_EQ(startServer(busy, std::make_unique<FakeHandlers>(busy)), nullptr);
    EXPECT_EQ(busy.server_port, 0);
    EXPECT_EQ(busy.wms, nullptr);
}

} // namespace
