// The finder's search on its worker thread: the remembered address first, then
// the serial ports, then the networks, each instrument reported as found.
#pragma once

#include "vekui/vekdiscover.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <optional>

class DiscoverObj : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void run();

    QString tryFirst;
    VekFilter filter;
    std::atomic<bool> abort{true};
    // Where the network search looks (absent: defaultEthNet()) and its port.
    std::optional<VekEthNet> net;
    int port = 7802;

signals:
    void deviceFound(const QString& addr, const QString& info);
    void finished();
};
