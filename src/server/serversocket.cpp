/*
 * Wraps the listening socket and each client connection so that no call blocks. Accepted
 * descriptors go to a ServerClient, which owns and closes them. Replies are appended to an
 * out-queue and sent from its front as far as the socket takes them; while hasPending is true,
 * flush must be called again to send the rest.
 */
#include "server/serversocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The socket's send buffer for a client (the system doubles it): a few spectra.
constexpr int kClientSendBuffer = 128 << 10;

// Room for replies a client keeps between replies; beyond it is given back.
constexpr std::size_t kKeptCapacity = 64u << 10;

int openSpare() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

// The spare is opened at the start, while descriptors are still to be had.
ListeningSocket::ListeningSocket(int fd, int port) : fd_(fd), port_(port), spare_(openSpare()) {}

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
    // The constructor is private, so make_unique cannot call it.
    return std::unique_ptr<ListeningSocket>(new ListeningSocket(fd, port));
}

ListeningSocket::~ListeningSocket() {
    ::close(fd_);
    // The spare is -1 if it could not be opened or reopened.
    if (spare_ >= 0) ::close(spare_);
}

ListeningSocket::Accept ListeningSocket::accept(int* fd, std::string* peer, Ipv4* address,
                                                std::string* error) {
    for (;;) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        *fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (*fd >= 0) {
            // The system's own buffer for a client's replies is kept small (it
            // would grow to megabytes for a client that does not read): what
            // does not fit waits in the server's queue, which is bounded.
            const int sndbuf = kClientSendBuffer;
            ::setsockopt(*fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
            char text[INET_ADDRSTRLEN] = {};
            *peer = inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text) ? text : "";
            *address = ntohl(sa.sin_addr.s_addr);
            return Accept::Client;
        }
        // Saved at once, because later calls may overwrite errno.
        const int err = errno;
        // An interrupted call is repeated, and a connection its peer gave up while waiting is
        // skipped for the next one.
        if (err == EINTR || err == ECONNABORTED) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) return Accept::None;
        if (error) *error = std::strerror(err);
        // Closing the spare frees one descriptor, which the waiting connection takes and gives
        // back, and then the spare is opened again. Without a spare this case is reported as
        // Failed.
        if ((err == EMFILE || err == ENFILE) && spare_ >= 0) {
            ::close(spare_);
            const int taken = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (taken >= 0) ::close(taken);
            spare_ = openSpare();
            return Accept::Exhausted;
        }
        return Accept::Failed;
    }
}

std::vector<Ipv4> hostAddresses() {
    std::vector<Ipv4> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    // An interface may have no address, so ifa_addr is tested before its family. Addresses are
    // returned in host byte order, as accept gives them, so the two can be compared.
    for (const ifaddrs* a = list; a; a = a->ifa_next)
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET)
            out.push_back(
                ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr));
    ::freeifaddrs(list);
    return out;
}

ServerClient::ServerClient(int fd, std::string peer, Ipv4 address)
    : fd_(fd), peer_(std::move(peer)), address_(address) {}

ServerClient::~ServerClient() {
    ::close(fd_);
}

// Zero also stands for a failed query or a peer that has finished; only read tells these apart.
std::size_t ServerClient::bytesAvailable() const {
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<std::size_t>(n);
}

void ServerClient::failWith(int err) {
    error_ = std::strerror(err);
}

// n must be above zero, since recv of no bytes returns 0, which is taken here as the peer's end.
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
    // An interrupted read counts as nothing yet, so the caller simply tries again later.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Read::Nothing;
    failWith(errno);
    return Read::Failed;
}

bool ServerClient::write(const std::string& bytes) {
    // Sent bytes are cut off only once they are at least half of the queue, so a long queue is not
    // moved on every write. With 100 bytes queued, 40 sent stay in place and 50 sent are erased.
    if (sent_ > 0 && sent_ >= out_.size() / 2) { // what was sent is not kept
        out_.erase(0, sent_);
        sent_ = 0;
    }
    out_ += bytes;
    return flush();
}

bool ServerClient::flush() {
    while (sent_ < out_.size()) {
        // MSG_NOSIGNAL makes a closed connection an error return; without it SIGPIPE would by
        // default end the process.
        const ssize_t n = ::send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL);
        if (n > 0) {
            sent_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full socket is no failure: the rest stays queued from sent_ on.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // A send that returns 0 sets no errno, so EPIPE is used for the error text.
        failWith(n < 0 ? errno : EPIPE);
        return false;
    }
    out_.clear();
    if (out_.capacity() > kKeptCapacity) out_.shrink_to_fit(); // a large reply's room is freed
    sent_ = 0;
    return true;
}
