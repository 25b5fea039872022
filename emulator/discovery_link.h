// The discovery answer: a datagram to the UDP port on the emulator's host
// address gets a short datagram back from that address.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

namespace orvemu {

class DiscoveryLink : public QObject {
    Q_OBJECT
public:
    explicit DiscoveryLink(QObject* parent = nullptr);
    bool listen(const QHostAddress& host, quint16 port);
    QString errorString() const { return socket_.errorString(); }

private:
    void answer();
    QUdpSocket socket_;
};

} // namespace orvemu
