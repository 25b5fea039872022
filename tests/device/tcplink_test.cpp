// The network link against a tiny scripted loopback server: replies in pieces,
// time-outs, a peer that closes, and the time-outs the driver sets.
#include "device/errors.h"
#include "device/tcplink.h"
#include "device/wavemeter.h"
#include "support/orvemu_process.h"
#include "support/qt_app.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

// Accepts one connection and hands it to the script, on a thread of its own.
class ScriptServer {
public:
    using Script = std::function<void(int fd)>;
    // Port 0 in the zeroed address lets the kernel choose a free port, and getsockname reads it
    // back. Listening starts before the thread does, so a client can connect as soon as the
    // constructor returns.
    explicit ScriptServer(Script script) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, script] {
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd >= 0) {
                script(fd);
                ::close(fd);
            }
        });
    }
    // The shutdown wakes a thread still waiting in accept, and the socket is closed only once that
    // thread is done with it. The join also waits for the script, so a script blocked in
    // readCommand needs its client to send a line or close first.
    ~ScriptServer() {
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    int port() const { return port_; }

private:
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Reading single bytes leaves anything after the line feed for the next call. A closed connection
// ends the loop with whatever had arrived.
std::string readCommand(int fd) {
    std::string cmd;
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1) {
        cmd += c;
        if (c == '\n') break;
    }
    return cmd;
}

void sendAll(int fd, const std::string& bytes) {
    ::send(fd, bytes.data(), bytes.size(), 0);
}

} // namespace

TEST(TcpLinkTest, RowArrivingInPiecesIsAssembled) {
    std::string row(5184, '\0');
    // Only low bytes are filled, so column n holds n % 200 and a lost or shifted byte shows up in
    // the values checked below.
    for (std::size_t k = 0; k < row.size(); k += 2)
        row[k] = static_cast<char>(k / 2 % 200);
    ScriptServer server([&](int fd) {
        if (readCommand(fd) != "sfi\n") return;
        for (std::size_t at : {0, 1000, 1001, 4000}) {
            // The pieces end at 1000, 1001, 4000 and 5184. The cut at 1001 splits a 16-bit value
            // between two pieces.
            const std::size_t end = at == 0 ? 1000 : at == 1000 ? 1001 : at == 1001 ? 4000 : 5184;
            sendAll(fd, row.substr(at, end - at));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        readCommand(fd); // hold the connection until the client is done
    });
    ensureQtApp();
    Wmv wmv;
    Wavemeter wm(wmv);
    testing::internal::CaptureStdout();
    wm.connect("127.0.0.1", server.port());
    testing::internal::GetCapturedStdout();
    const auto y = wm.profile(1000);
    ASSERT_EQ(y.size(), 2592u);
    EXPECT_EQ(y[199], 199.0);
    EXPECT_EQ(y[200], 0.0);
    EXPECT_EQ(y[2591], 2591 % 200);
    // Releases the script from its last readCommand so that the server can be joined.
    wm.bsend("bye\n");
}

TEST(TcpLinkTest, TimeoutsFollowTheMultiplier) {
    ScriptServer server([](int fd) { readCommand(fd); });
    ensureQtApp();
    Wmv wmv;
    wmv.timeout_multiplier = 0.1;
    Wavemeter wm(wmv);
    testing::internal::CaptureStdout();
    wm.connect("127.0.0.1", server.port());
    testing::internal::GetCapturedStdout();
    ASSERT_NE(wm.link(), nullptr);
    EXPECT_DOUBLE_EQ(wm.link()->timeout(), 3 * 0.1);
    wmv.sw = 1;
    // A reply that never comes: the receive gives up after the time-out.
    QElapsedTimer t;
    t.start();
    // Without a line feed the script keeps reading and the connection stays open. With one it
    // would close, and the failure would be Closed instead of Timeout.
    wm.bsend("ver");
    try {
        wm.brecv(32);
        FAIL() << "no time-out";
    } catch (const LinkError& e) {
        EXPECT_EQ(e.kind(), LinkError::Kind::Timeout);
    }
    // The time-out is 300 ms; the bound leaves 50 ms for timer inaccuracy.
    EXPECT_GE(t.elapsed(), 250);
    EXPECT_LT(t.elapsed(), 3000);
    wm.close();
}

TEST(TcpLinkTest, PeerThatClosesIsAClosedLink) {
    ScriptServer server([](int fd) { readCommand(fd); }); // closes after one command
    ensureQtApp();
    TcpLink link;
    link.open("127.0.0.1", server.port(), 1.0);
    link.setTimeout(2.0);
    // Here the line feed is sent, so the script returns and the server closes well within the 2 s
    // time-out.
    link.send("ver\n");
    try {
        link.recv(32);
        FAIL() << "no failure";
    } catch (const LinkError& e) {
        EXPECT_EQ(e.kind(), LinkError::Kind::Closed);
    }
}
