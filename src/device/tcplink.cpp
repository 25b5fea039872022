/*
 * Exchanges bytes with the instrument through a QTcpSocket, blocking the caller under time limits.
 * open remembers host, port and connection time-out even when connecting fails, so that reopen can
 * repeat the attempt. send and recv throw LinkError and tell a time-out from a lost connection;
 * sendGet uses both but answers a failed receive with a short result.
 */
#include "device/tcplink.h"

#include "device/errors.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <algorithm>

namespace {
int toMs(double seconds) {
    // Rounds to whole milliseconds, at least 1. Qt's wait functions take -1 as no time limit, so a
    // negative value must not get through.
    return std::max(1, static_cast<int>(seconds * 1000.0 + 0.5));
}
} // namespace

TcpLink::TcpLink() = default;

TcpLink::~TcpLink() {
    close();
}

void TcpLink::open(const std::string& host, int port, double connectTimeout) {
    close();
    host_ = host;
    port_ = port;
    connectTimeout_ = connectTimeout;
    socket_ = std::make_unique<QTcpSocket>();
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Unbuffered: reads and writes go straight to the socket, no copy through
    // Qt's buffers and no notifier churn per exchange.
    socket_->connectToHost(QString::fromStdString(host), static_cast<quint16>(port),
                           QIODevice::ReadWrite | QIODevice::Unbuffered);
    if (!socket_->waitForConnected(toMs(connectTimeout))) {
        const std::string why = socket_->errorString().toStdString();
        socket_.reset();
        throw ConnectError(why);
    }
}

bool TcpLink::isOpen() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void TcpLink::close() {
    if (!socket_) return;
    // abort closes at once and drops unsent data instead of waiting for it to go out.
    socket_->abort();
    socket_.reset();
}

void TcpLink::send(const QByteArray& bytes) {
    if (!isOpen()) throw LinkError(LinkError::Kind::Closed, "Not connected");
    if (socket_->write(bytes) != bytes.size())
        throw LinkError(LinkError::Kind::Other, socket_->errorString().toStdString());
    socket_->flush(); // writes at once without waiting; short commands go out whole
    if (socket_->bytesToWrite() == 0) return;
    QElapsedTimer t;
    t.start();
    while (socket_->bytesToWrite() > 0) {
        const int left = toMs(timeout_) - static_cast<int>(t.elapsed());
        if (left <= 0 || !socket_->waitForBytesWritten(left))
            throw LinkError(socket_->state() == QAbstractSocket::ConnectedState
                                ? LinkError::Kind::Timeout
                                : LinkError::Kind::Closed,
                            "send timed out");
    }
}

QByteArray TcpLink::recv(int n) {
    // Only the socket's existence is checked here, so that bytes which arrived before the peer
    // closed can still be fetched. The connection state matters once nothing is waiting.
    if (!socket_) throw LinkError(LinkError::Kind::Closed, "Not connected");
    if (socket_->bytesAvailable() == 0) {
        if (socket_->state() != QAbstractSocket::ConnectedState)
            throw LinkError(LinkError::Kind::Closed, "connection closed");
        // Waits in beats, so that the host can show what it knows meanwhile.
        QElapsedTimer t;
        t.start();
        for (;;) {
            // With a time-out of 250 ms the beats are 100, 100 and 50 ms: the hook runs after the
            // first two, and the third ends in the time-out. Time spent in the hook counts too.
            const int left = toMs(timeout_) - static_cast<int>(t.elapsed());
            if (left > 0 && socket_->waitForReadyRead(std::min(left, kWaitBeatMs))) break;
            if (socket_->bytesAvailable() > 0) break;
            if (socket_->state() != QAbstractSocket::ConnectedState)
                throw LinkError(LinkError::Kind::Closed, "connection closed");
            if (left <= kWaitBeatMs) throw LinkError(LinkError::Kind::Timeout, "timed out");
            waiting();
        }
    }
    // Unbuffered: read() takes up to n bytes straight from the socket.
    const QByteArray out = socket_->read(n);
    if (out.isEmpty()) // readable but nothing to read: the peer has closed
        throw LinkError(LinkError::Kind::Closed, "connection closed by the instrument");
    return out;
}

QByteArray TcpLink::sendGet(const QByteArray& bytes, int n) {
    send(bytes);
    QByteArray out;
    while (out.size() < n) {
        try {
            // Each recv has its own time-out, so a reply arriving in pieces may take longer than
            // timeout_ in total. On a failure the bytes so far are returned.
            out += recv(n - out.size());
        } catch (const LinkError&) {
            break;
        }
    }
    return out;
}

void TcpLink::reopen() {
    // An empty host means that open was never called. ConnectError is a LinkError, the type that
    // reopen promises.
    if (host_.empty()) throw ConnectError("never connected");
    open(host_, port_, connectTimeout_);
}

void TcpLink::discardInput() {
    if (socket_) socket_->readAll();
}
