// The server over real loopback sockets, with a stand-in for the measurement
// panel: accepting, one request per poll, closing, dropping, framing, die.
#include "server/wmserver.h"

#include "core/wmv.h"
#include "fake_handlers.h"
#include "server/reply.h"
#include "support/free_port.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <iostream>
#include <netinet/in.h>
#include <sys/socket.h>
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
        auto serv = serve_connect(wmv, "127.0.0.1", port_);
        ASSERT_TRUE(serv);
        auto fake = std::make_unique<FakeHandlers>(wmv);
        h = fake.get();
        server = std::make_unique<WmServer>(wmv, std::move(serv), std::move(fake));
        server->setDieAction([this] { ++dies; });
    }

    void TearDown() override {
        for (int fd : clients_)
            ::close(fd);
        server.reset();
        QCoreApplication::processEvents();
    }

    // One tick of the program: events, then the poll.
    void tick() {
        QCoreApplication::processEvents();
        server->CheckSocket();
    }

    // Ticks until pred holds or 5 s have passed.
    bool tickUntil(const std::function<bool()>& pred) {
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < end) {
            tick();
            if (pred()) return true;
        }
        return pred();
    }

    int connectClient() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port_));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        clients_.push_back(fd);
        const std::size_t before = wmv.connect_list.size();
        EXPECT_TRUE(tickUntil([&] { return wmv.connect_list.size() == before + 1; }));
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

    // Sends a request and ticks until the reply holds `lines` line feeds.
    std::string ask(int fd, const std::string& request, int lines = 1) {
        send(fd, request);
        std::string reply;
        tickUntil([&] {
            reply += drain(fd);
            return std::count(reply.begin(), reply.end(), '\n') >= lines;
        });
        return reply;
    }

    static QCoreApplication* app_;
    Wmv wmv;
    FakeHandlers* h = nullptr;
    std::unique_ptr<WmServer> server;
    int dies = 0;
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
    ASSERT_EQ(wmv.connect_list.size(), 2u);
    send(b, "close\n");
    bool eof = false;
    ASSERT_TRUE(tickUntil([&] {
        drain(b, &eof);
        return eof;
    }));
    EXPECT_EQ(wmv.connect_list.size(), 1u);
    EXPECT_EQ(ask(a, "stop\n"), wmserver::kErrNotRunning);
    EXPECT_EQ(ask(a, "start\n"), wmserver::kReplyOk);
    EXPECT_TRUE(wmv.acquire);
}

TEST_F(SocketTest, ClientThatHangsUpIsDropped) {
    const int a = connectClient();
    const int b = connectClient();
    ::close(b);
    clients_.erase(std::find(clients_.begin(), clients_.end(), b));
    EXPECT_TRUE(tickUntil([&] { return wmv.connect_list.size() == 1; }));
    EXPECT_EQ(ask(a, "exposure\n"), "OK: 1.00\n");
    EXPECT_TRUE(h->calls.empty());
}

TEST_F(SocketTest, AtMostOneRequestPerPoll) {
    const int a = connectClient();
    const int b = connectClient();
    send(a, "exposure\n");
    send(b, "exposure\n");
    // Let both requests arrive without polling.
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end && !(wmv.connect_list[0]->bytesAvailable() > 0 &&
                                   wmv.connect_list[1]->bytesAvailable() > 0))
        QCoreApplication::processEvents();
    ASSERT_GT(wmv.connect_list[1]->bytesAvailable(), 0);
    server->CheckSocket();
    ::usleep(20000);
    std::string ra = drain(a), rb = drain(b);
    EXPECT_EQ(ra, "OK: 1.00\n"); // list order: the first client first
    EXPECT_EQ(rb, "");
    EXPECT_TRUE(tickUntil([&] {
        rb += drain(b);
        return !rb.empty();
    }));
    EXPECT_EQ(rb, "OK: 1.00\n");
}

// Clients that always have a request waiting take turns: the one served last
// goes to the back, so a client early in the list cannot starve the others.
TEST_F(SocketTest, BusyClientsTakeTurns) {
    const int fds[] = {connectClient(), connectClient(), connectClient()};
    auto waiting = [&](int k) { return wmv.connect_list[k]->bytesAvailable() > 0; };
    auto arrive = [&](int k) {
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < end && !waiting(k))
            QCoreApplication::processEvents();
        ASSERT_TRUE(waiting(k));
    };
    for (int k = 0; k < 3; ++k) {
        send(fds[k], "exposure\n");
        arrive(k);
    }
    std::string order;
    for (int round = 0; round < 6; ++round) {
        server->CheckSocket();
        ::usleep(20000);
        for (int k = 0; k < 3; ++k) {
            if (drain(fds[k]) == "OK: 1.00\n") {
                order += static_cast<char>('a' + k);
                send(fds[k], "exposure\n"); // at once the next request
                arrive(k);
            }
        }
    }
    EXPECT_EQ(order, "abcabc");
}

TEST_F(SocketTest, LongRequestIsReadIn256ByteParts) {
    const int c = connectClient();
    const std::string reply = ask(c, std::string(300, 'a'), 2);
    EXPECT_EQ(reply, std::string(wmserver::kErrInvalidCommand) + wmserver::kErrInvalidCommand);
    // the 44 bytes after the first 256 were the second request; nothing more follows
    for (int i = 0; i < 50; ++i)
        tick();
    EXPECT_EQ(drain(c), "");
}

TEST_F(SocketTest, TwoRequestsInOnePacketAreOneInvalidRequest) {
    const int c = connectClient();
    EXPECT_EQ(ask(c, "wave\nwave\n"), wmserver::kErrInvalidCommand);
    EXPECT_TRUE(h->calls.empty());
}

// Requests no client should send: each 256-byte read of them is answered
// "ERR: invalid command", nothing is run, and the same connection and another
// one are served normally afterwards.
TEST_F(SocketTest, BadRequestsAreInvalidAndServingGoesOn) {
    struct Case {
        std::string name;
        std::string bytes;
        int replies; // reads of at most 256 bytes
    };
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred += "last\n";
    const Case cases[] = {
        {"line end only", "\n", 1},
        {"blanks", " \t \r\n", 1},
        {"invalid UTF-8", "\xff\xfe\xc3\x28,nm vac\n", 1},
        {"NUL after the command", std::string("wave\0\n", 6), 1},
        {"NUL only", std::string(3, '\0'), 1},
        {"10 KB", std::string(10240, 'w'), 40},
        {"100 requests in one packet", hundred, 2}, // 500 bytes
    };
    const int other = connectClient();
    for (const Case& c : cases) {
        const int fd = connectClient();
        std::string reply = ask(fd, c.bytes, c.replies);
        for (int i = 0; i < 20; ++i)
            tick();
        reply += drain(fd);
        std::string expected;
        for (int i = 0; i < c.replies; ++i)
            expected += wmserver::kErrInvalidCommand;
        EXPECT_EQ(reply, expected) << c.name;
        EXPECT_TRUE(h->calls.empty()) << c.name;
        EXPECT_EQ(ask(fd, "exposure\n"), "OK: 1.00\n") << c.name;
        EXPECT_EQ(ask(other, "exposure\n"), "OK: 1.00\n") << c.name;
        h->calls.clear();
    }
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
            EXPECT_TRUE(tickUntil([&] { return wmv.connect_list.empty(); }));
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
        {"python3", "python3", "" + python3() +
                        " -c \"import socket\ns = socket.create_connection(('127.0.0.1', " + port +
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

TEST_F(SocketTest, SpectrumOfAFullRowArrivesWhole) {
    const int c = connectClient();
    wmv.units = "nm raw";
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
