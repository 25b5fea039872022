// The network link: a TCP server whose clients all talk to one instrument.
#pragma once

#include "session.h"

#include <QHostAddress>
#include <QTcpServer>

namespace orvemu {

class TcpLink : public QObject {
    Q_OBJECT
public:
    TcpLink(Instrument& inst, bool realTiming, QObject* parent = nullptr);
    bool listen(const QHostAddress& host, quint16 port);
    quint16 port() const { return server_.serverPort(); }
    QString errorString() const { return server_.errorString(); }
    // Closes every client connection; the port keeps listening.
    void dropAll();

private:
    void accept();

    Instrument& inst_;
    bool realTiming_;
    QTcpServer server_;
};

} // namespace orvemu
