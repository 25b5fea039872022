// USB link: the instrument's virtual serial port (or a pseudo-terminal) via
// QSerialPort at 1,000,000 baud, 8N1, reads waiting at most 1.5 s.
#pragma once

#include "device/link.h"

#include <memory>
#include <string>

class QSerialPort;

class SerialLink : public Link {
public:
    static constexpr double readTimeout = 1.5;
    static constexpr int baudRate = 1000000;

    SerialLink();
    ~SerialLink() override;

    // Opens the port; on failure returns false and fills errorKind/errorText.
    bool open(const std::string& path, std::string* errorKind, std::string* errorText);

    bool isUsb() const override { return true; }
    bool isOpen() const override;
    void close() override;
    void send(const QByteArray& bytes) override;
    QByteArray recv(int n) override;
    QByteArray recvRaw(int n) override;
    QByteArray sendGet(const QByteArray& bytes, int n) override;
    void setTimeout(double) override {}
    double timeout() const override { return readTimeout; }
    void discardInput() override;

private:
    std::unique_ptr<QSerialPort> port_;
};
