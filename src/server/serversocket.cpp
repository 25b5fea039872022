#include "server/serversocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Replies a client leaves unread beyond this are a client that does not read:
// it is dropped rather than let the server's memory grow.
constexpr std::size_t kMaxQueuedBytes = 16u << 20;

} // namespace

std::unique_ptr<ListeningSocket> ListeningSocket::open(const std::string& address, int port,
                                                       int backlog) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (port < 1 || port > 65535 || inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        return nullptr;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd, backlog) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<ListeningSocket>(new ListeningSocket(fd, port));
}

ListeningSocket::~ListeningSocket() {
    ::close(fd_);
}

int ListeningSocket::accept(std::string* peer) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    const int fd =
        ::accept4(fd_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return -1;
    char text[INET_ADDRSTRLEN] = {};
    if (peer) *peer = inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text) ? text : "";
    return fd;
}

ServerClient::ServerClient(int fd, std::string peer) : fd_(fd), peer_(std::move(peer)) {}

ServerClient::~ServerClient() {
    ::close(fd_);
}

std::size_t ServerClient::bytesAvailable() const {
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<std::size_t>(n);
}

void ServerClient::failWith(int err) {
    error_ = std::strerror(err);
}

ServerClient::Read ServerClient::read(std::size_t n, std::string* out) {
    out->assign(n, '\0');
    const ssize_t got = ::recv(fd_, out->data(), n, 0);
    if (got > 0) {
        out->resize(static_cast<std::size_t>(got));
        return Read::Data;
    }
    out->clear();
    if (got == 0) {
        finished_ = true;
        return Read::Finished;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Read::Nothing;
    failWith(errno);
    return Read::Failed;
}

bool ServerClient::write(const std::string& bytes) {
    if (sent_ == out_.size()) {
        out_.clear();
        sent_ = 0;
    }
    out_ += bytes;
    if (out_.size() - sent_ > kMaxQueuedBytes) {
        error_ = "client does not read its replies";
        return false;
    }
    return flush();
}

bool ServerClient::flush() {
    while (sent_ < out_.size()) {
        const ssize_t n = ::send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL);
        if (n > 0) {
            sent_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        failWith(n < 0 ? errno : EPIPE);
        return false;
    }
    out_.clear();
    sent_ = 0;
    return true;
}
