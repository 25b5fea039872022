/*
 * Gives the tests their network peers: emulators listening on port 7802 of a loopback address, and
 * a one-connection TCP server that plays back prepared replies with chosen delays. The loopback
 * prefix comes from the process id, so test processes running side by side rarely share addresses.
 * The scripted server runs on its own thread, which the destructor joins.
 */
#include "emuhost.h"

#include "support/qt_app.h"

#include <QTcpSocket>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

std::string loopbackPrefix() {
    const int pid = static_cast<int>(::getpid());
    // Pid 12345 gives 127.145.83: 12345 % 150 = 45, and 12345 / 150 = 82. Prefixes repeat every
    // 37500 pids.
    return "127." + std::to_string(100 + pid % 150) + "." + std::to_string((pid / 150) % 250 + 1);
}

void ensureApp() {
    ensureQtApp();
}

namespace {
QStringList hostArgs(const std::string& addr, const std::vector<std::string>& extra) {
    QStringList args{"--host", QString::fromStdString(addr), "--port", "7802"};
    for (const auto& e : extra)
        args << QString::fromStdString(e);
    return args;
}
} // namespace

EmuHost::EmuHost(const std::string& addr, const std::vector<std::string>& extra)
    : emu_(1, hostArgs(addr, extra)), addr_(addr) {}

std::string EmuHost::command(const std::string& text) const {
    QTcpSocket s;
    s.connectToHost(QString::fromStdString(addr_), 7802);
    if (!s.waitForConnected(2000)) return {};
    s.write(QByteArray::fromStdString(text + "\r\n"));
    s.waitForBytesWritten(2000);
    QByteArray reply;
    // A reply may arrive in pieces, so read up to the newline; 2 s of silence returns what has
    // come so far.
    while (!reply.endsWith('\n') && s.waitForReadyRead(2000))
        reply += s.readAll();
    return reply.trimmed().toStdString();
}

struct ScriptedPeer::Impl {
    std::thread thread;
};

ScriptedPeer::ScriptedPeer(std::vector<std::vector<Piece>> replies, bool closeAfter)
    : impl_(std::make_unique<Impl>()) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listenFd_, 1);
    // Port 0 in the bind let the system choose a free one; read it back here.
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    const int lfd = listenFd_;
    impl_->thread = std::thread([lfd, replies = std::move(replies), closeAfter] {
        const int fd = ::accept(lfd, nullptr, nullptr);
        if (fd < 0) return;
        for (const auto& reply : replies) {
            std::string line;
            char c;
            // One received line releases one reply, whatever the line says.
            while (::recv(fd, &c, 1, 0) == 1 && c != '\n')
                line += c;
            for (const auto& p : reply) {
                std::this_thread::sleep_for(std::chrono::milliseconds(p.delayMs));
                ::send(fd, p.bytes.data(), p.bytes.size(), MSG_NOSIGNAL);
            }
        }
        if (!closeAfter) { // keep the line open until the client goes
            char c;
            while (::recv(fd, &c, 1, 0) > 0) {
            }
        }
        ::close(fd);
    });
}

// The shutdown wakes an accept still waiting for a client, else the join would hang. With
// closeAfter false, a connected client must disconnect first.
ScriptedPeer::~ScriptedPeer() {
    ::shutdown(listenFd_, SHUT_RDWR);
    if (impl_->thread.joinable()) impl_->thread.join();
    ::close(listenFd_);
}
