// Network link: a QTcpSocket used blockingly (waitFor*), no event loop needed.
#pragma once

#include "device/link.h"

#include <memory>
#include <string>

class QTcpSocket;

class TcpLink : public Link {
public:
    TcpLink();
    ~TcpLink() override;

    // Connects within connectTimeout seconds; throws ConnectError on failure.
    void open(const std::string& host, int port, double connectTimeout);

    bool isUsb() const override { return false; }
    bool isOpen() const override;
    void close() override;
    void send(const QByteArray& bytes) override;
    QByteArray recv(int n) override;
    QByteArray sendGet(const QByteArray& bytes, int n) override;
    void setTimeout(double seconds) override { timeout_ = seconds; }
    double timeout() const override { return timeout_; }
    void discardInput() override;
    // Opens a new connection to the last host and port (ConnectError on failure).
    void reopen() override;

private:
    std::unique_ptr<QTcpSocket> socket_;
    std::string host_;
    int port_ = 0;
    double connectTimeout_ = 1.0;
    double timeout_ = 3.0;
};
