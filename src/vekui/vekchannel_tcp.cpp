// The TCP channel: a POSIX stream socket with address reuse and the link's
// time-out on every operation.
#include "vekui/vekchannel.h"

#include "vekui/vekerrors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kQuietMs = 100; // an unterminated reply ends after this quiet time

// Differs from plain rounding below one millisecond: a positive time never becomes 0, which would
// make poll return at once. So 0.0004 gives 1, 0.01 gives 10, and only zero or less gives 0.
int toMs(double seconds) {
    if (seconds <= 0) return 0;
    const double ms = seconds * 1000.0;
    return ms < 1.0 ? 1 : static_cast<int>(ms + 0.5);
}

// Owns the descriptor from construction on and closes it when destroyed. The socket is
// non-blocking, so the waiting is done in waitFor, and each send or recv must come after it.
class TcpChannel : public VekChannel {
public:
    TcpChannel(int fd, double timeout) : fd_(fd), timeout_(timeout) {}
    ~TcpChannel() override { ::close(fd_); }

    std::size_t write(const std::string& bytes) override {
        if (!waitFor(POLLOUT, toMs(timeout_))) throw SocketTimeout();
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the process by default. The count returned may be smaller than the
        // bytes given.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) throw SocketError(std::strerror(errno));
        return static_cast<std::size_t>(n);
    }

    // The first piece may take the full time-out; the rest are collected until the line goes
    // quiet. After a piece ending in CR LF only input already there is added, so "OK\r\n" returns
    // at once, while a bare "OK" costs a further 100 ms of listening. This also joins replies
    // longer than the buffer.
    std::string recvReply(std::size_t buffer) override {
        std::string data = readSome(buffer);
        for (;;) {
            const bool terminated =
                data.size() >= 2 && data.compare(data.size() - 2, 2, "\r\n") == 0;
            if (!waitFor(POLLIN, terminated ? 0 : kQuietMs)) break;
            data += readSome(buffer);
        }
        return data;
    }

    // max must be above zero: recv with a length of 0 returns 0, which would be taken here for a
    // closed connection.
    std::string readSome(std::size_t max) override {
        if (!waitFor(POLLIN, toMs(timeout_))) throw SocketTimeout();
        std::string buf(max, '\0');
        const ssize_t n = ::recv(fd_, buf.data(), max, 0);
        if (n < 0) throw SocketError(std::strerror(errno));
        if (n == 0) throw NotConnected(); // the peer closed the connection
        buf.resize(static_cast<std::size_t>(n));
        return buf;
    }

    bool hasData(double timeout) override { return waitFor(POLLIN, toMs(timeout)); }
    void setTimeout(double seconds) override { timeout_ = seconds; }
    double timeout() const override { return timeout_; }
    bool isSerial() const override { return false; }

private:
    // True means that poll reported something, which includes an error or hang-up and not just the
    // events asked for; the send or recv that follows then brings out the cause. A signal restarts
    // the wait with the full time.
    bool waitFor(short events, int ms) {
        pollfd p{fd_, events, 0};
        for (;;) {
            const int r = ::poll(&p, 1, ms);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) throw SocketError(std::strerror(errno));
            return r > 0;
        }
    }

    int fd_;
    double timeout_;
};

} // namespace

std::unique_ptr<VekChannel> openTcpChannel(const std::string& host, int port, double timeout) {
    addrinfo hints{};
    // Restricts the lookup to IPv4, in line with the AF_INET socket made below. Only the first
    // address found is tried.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int gai = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
    if (gai != 0 || !res) throw SocketError(gai_strerror(gai));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ::freeaddrinfo(res);
        throw SocketError(std::strerror(errno));
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Must come before connect, which could otherwise block for the system's own, much longer
    // limit. The flag stays set for the life of the channel.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, res->ai_addr, res->ai_addrlen);
    ::freeaddrinfo(res);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        do {
            rc = ::poll(&p, 1, toMs(timeout));
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) {
            ::close(fd);
            throw SocketTimeout();
        }
        // A writable socket only means that the attempt has ended. SO_ERROR tells how: 0 for
        // connected, otherwise the error code.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        rc = err == 0 ? 0 : -1;
        // Lets the shared failure branch below read the cause from errno, just as it does when
        // connect fails at once.
        errno = err;
    }
    if (rc != 0) {
        // The text is taken before close, which may itself change errno.
        const std::string why = std::strerror(errno);
        ::close(fd);
        throw SocketError(why);
    }
    return std::make_unique<TcpChannel>(fd, timeout);
}
