#pragma once
// The measurement server's sockets on plain non-blocking POSIX descriptors.
//
// A client connection stays writable after its peer has shut down the sending
// side, so a client that sends its request and half-closes (nc -N, socat,
// shutdown(SHUT_WR)) still receives the reply. Replies that do not fit the
// socket's buffer at once are kept and sent on the following polls; the
// server never waits for a client.

#include "core/serversettings.h"
#include "server/request.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A bound, listening IPv4 socket.
class ListeningSocket {
public:
    // Binds address:port (dotted IPv4) and listens with the given backlog;
    // null when the address is not IPv4 text, the port is not 1..65535 or the
    // bind fails.
    static std::unique_ptr<ListeningSocket> open(const std::string& address, int port, int backlog);
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    int fd() const { return fd_; }
    int port() const { return port_; }

    enum class Accept {
        Client,    // *fd is the new connection, non-blocking
        None,      // nothing waits
        Exhausted, // out of descriptors: the waiting connection was closed
        Failed     // another failure; *error says which
    };
    // Accepts one waiting connection with the peer's address. When the
    // process has no descriptor left, a spare one kept for that purpose lets
    // the waiting connection be taken and closed at once, so it does not stay
    // in the queue and keep the socket readable on every poll.
    Accept accept(int* fd, std::string* peer, Ipv4* address, std::string* error = nullptr);

private:
    ListeningSocket(int fd, int port);
    int fd_;
    int port_;
    int spare_; // a descriptor held in reserve (see accept)
};

// The IPv4 addresses of this computer's interfaces (loopback included).
std::vector<Ipv4> hostAddresses();

// One accepted client connection.
class ServerClient {
public:
    ServerClient(int fd, std::string peer, Ipv4 address = 0);
    ~ServerClient(); // closes the connection
    ServerClient(const ServerClient&) = delete;
    ServerClient& operator=(const ServerClient&) = delete;

    enum class Read { Data, Nothing, Finished, Failed };

    int fd() const { return fd_; }
    const std::string& peer() const { return peer_; }
    Ipv4 address() const { return address_; }

    // Bytes waiting to be read.
    std::size_t bytesAvailable() const;

    // One read of at most n bytes into *out: Data, Nothing (no bytes yet),
    // Finished (the peer will send no more) or Failed.
    Read read(std::size_t n, std::string* out);

    // Queues bytes and sends as much as the socket takes now; false when the
    // connection failed (the peer reset it). The server keeps the queue
    // bounded by not reading from a client that leaves replies unread.
    bool write(const std::string& bytes);
    // Sends what is queued; false when the connection failed.
    bool flush();
    bool hasPending() const { return sent_ < out_.size(); }
    // Bytes of replies queued and not yet taken by the socket.
    std::size_t pending() const { return out_.size() - sent_; }

    // The peer has shut down its sending side; the connection stays open for
    // what is still queued.
    bool peerFinished() const { return finished_; }

    // The system's text for the last failure.
    const std::string& errorString() const { return error_; }

    // The server's bookkeeping of this client.
    wmserver::LineFramer requests;      // bytes received, cut into requests
    std::optional<double> stalledSince; // since when it is not read (replies unread)
    bool closing = false;               // dropped; deleted at the end of the poll
    std::uint64_t id = 0;               // the server's number for it (hand-over replies)
    bool waiting = false;               // a request handed to the measurement thread is out

private:
    void failWith(int err);

    int fd_;
    std::string peer_;
    Ipv4 address_;
    std::string out_;
    std::size_t sent_ = 0;
    bool finished_ = false;
    std::string error_;
};
