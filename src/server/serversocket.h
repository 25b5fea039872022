#pragma once
// The measurement server's sockets on plain non-blocking POSIX descriptors.
//
// A client connection stays writable after its peer has shut down the sending
// side, so a client that sends its request and half-closes (nc -N, socat,
// shutdown(SHUT_WR)) still receives the reply. Replies that do not fit the
// socket's buffer at once are kept and sent on the following polls; the
// server never waits for a client.

#include <cstddef>
#include <memory>
#include <string>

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

    // Accepts one waiting connection as a non-blocking descriptor, with the
    // peer's address; -1 when none waits.
    int accept(std::string* peer);

private:
    ListeningSocket(int fd, int port) : fd_(fd), port_(port) {}
    int fd_;
    int port_;
};

// One accepted client connection.
class ServerClient {
public:
    ServerClient(int fd, std::string peer);
    ~ServerClient(); // closes the connection
    ServerClient(const ServerClient&) = delete;
    ServerClient& operator=(const ServerClient&) = delete;

    enum class Read { Data, Nothing, Finished, Failed };

    int fd() const { return fd_; }
    const std::string& peer() const { return peer_; }

    // Bytes waiting to be read.
    std::size_t bytesAvailable() const;

    // One read of at most n bytes into *out: Data, Nothing (no bytes yet),
    // Finished (the peer will send no more) or Failed.
    Read read(std::size_t n, std::string* out);

    // Queues bytes and sends as much as the socket takes now; false when the
    // connection failed (the peer reset it, or too much is left unread).
    bool write(const std::string& bytes);
    // Sends what is queued; false when the connection failed.
    bool flush();
    bool hasPending() const { return sent_ < out_.size(); }

    // The peer has shut down its sending side; the connection stays open for
    // what is still queued.
    bool peerFinished() const { return finished_; }

    // The system's text for the last failure.
    const std::string& errorString() const { return error_; }

private:
    void failWith(int err);

    int fd_;
    std::string peer_;
    std::string out_;
    std::size_t sent_ = 0;
    bool finished_ = false;
    std::string error_;
};
