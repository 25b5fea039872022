/*
 * Answers discovery probes: once listen has bound the port, readyRead triggers answer, which sends
 * the bytes VEK to each valid datagram's sender, whatever the datagram contains.
 */
#include "discovery_link.h"

#include <QNetworkDatagram>

namespace orvemu {

DiscoveryLink::DiscoveryLink(QObject* parent) : QObject(parent) {
    connect(&socket_, &QUdpSocket::readyRead, this, &DiscoveryLink::answer);
}

bool DiscoveryLink::listen(const QHostAddress& host, quint16 port) {
    return socket_.bind(host, port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
}

void DiscoveryLink::answer() {
    // Drains the queue, since one readyRead may stand for several datagrams.
    while (socket_.hasPendingDatagrams()) {
        const QNetworkDatagram d = socket_.receiveDatagram(64);
        if (!d.isValid() || d.senderAddress().isNull()) continue;
        socket_.writeDatagram(QByteArray("VEK"), d.senderAddress(),
                              static_cast<quint16>(d.senderPort()));
    }
}

} // namespace orvemu
