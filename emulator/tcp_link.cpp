/*
 * Accepts TCP clients and gives each its own Session on the shared instrument, without byte
 * pacing. The session is a child of its socket and the socket a child of the link, so deleting a
 * disconnected socket removes its session too.
 */
#include "tcp_link.h"

#include <QTcpSocket>

namespace orvemu {

TcpLink::TcpLink(Instrument& inst, bool realTiming, QObject* parent)
    : QObject(parent), inst_(inst), realTiming_(realTiming) {
    connect(&server_, &QTcpServer::newConnection, this, &TcpLink::accept);
}

bool TcpLink::listen(const QHostAddress& host, quint16 port) {
    return server_.listen(host, port);
}

void TcpLink::accept() {
    while (QTcpSocket* sock = server_.nextPendingConnection()) {
        sock->setParent(this);
        sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto* session = new Session(
            inst_, LinkTiming{realTiming_, 0.0}, [sock](const QByteArray& b) { sock->write(b); },
            nullptr, sock);
        // Queued, so the sockets are closed after the emitting session has returned from run().
        connect(session, &Session::dropAllRequested, this, &TcpLink::dropAll, Qt::QueuedConnection);
        connect(sock, &QTcpSocket::readyRead, session,
                [sock, session] { session->receive(sock->readAll()); });
        connect(sock, &QTcpSocket::disconnected, sock, &QObject::deleteLater);
    }
}

void TcpLink::dropAll() {
    for (QTcpSocket* sock : findChildren<QTcpSocket*>()) {
        sock->flush();
        sock->disconnectFromHost();
    }
}

} // namespace orvemu
