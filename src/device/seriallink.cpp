/*
 * Exchanges bytes with the instrument through a QSerialPort, blocking the caller until data moves
 * or 1.5 s are up. port_ is set by a successful open and released by close; without it the
 * transfers throw LinkError. recv prefers to end at a line feed, recvRaw takes what is there, and
 * sendGet collects a fixed number of bytes after sending. Input left over from one exchange is
 * read by the next unless discardInput drops it.
 */
#include "device/seriallink.h"

#include "device/errors.h"

#include <QElapsedTimer>
#include <QMetaEnum>
#include <QSerialPort>

#include <algorithm>

namespace {
constexpr int readTimeoutMs = static_cast<int>(SerialLink::readTimeout * 1000);

std::string errorName(QSerialPort::SerialPortError e) {
    const QMetaEnum me = QMetaEnum::fromType<QSerialPort::SerialPortError>();
    const char* key = me.valueToKey(e);
    return key ? key : "UnknownError";
}
} // namespace

SerialLink::SerialLink() = default;

SerialLink::~SerialLink() {
    close();
}

bool SerialLink::open(const std::string& path, std::string* errorKind, std::string* errorText) {
    close();
    port_ = std::make_unique<QSerialPort>();
    port_->setPortName(QString::fromStdString(path));
    if (!port_->open(QIODevice::ReadWrite)) {
        if (errorKind) *errorKind = errorName(port_->error());
        if (errorText) *errorText = port_->errorString().toStdString();
        port_.reset();
        return false;
    }
    // A pseudo-terminal may refuse a line speed; the bytes flow all the same.
    port_->setBaudRate(baudRate);
    port_->setDataBits(QSerialPort::Data8);
    port_->setParity(QSerialPort::NoParity);
    port_->setStopBits(QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    // A refused setting leaves its error on the port; cleared here, it cannot turn up later as the
    // cause of another failure.
    port_->clearError();
    return true;
}

bool SerialLink::isOpen() const {
    return port_ && port_->isOpen();
}

void SerialLink::close() {
    if (!port_) return;
    port_->close();
    port_.reset();
}

void SerialLink::send(const QByteArray& bytes) {
    if (!isOpen()) throw LinkError(LinkError::Kind::Closed, "Not connected");
    if (port_->write(bytes) != bytes.size())
        throw LinkError(LinkError::Kind::Other, port_->errorString().toStdString());
    QElapsedTimer t;
    t.start();
    // write may only queue the bytes, so this waits until they have left, with one 1.5 s budget
    // for all of them.
    while (port_->bytesToWrite() > 0) {
        const int left = readTimeoutMs - static_cast<int>(t.elapsed());
        if (left <= 0 || !port_->waitForBytesWritten(left))
            throw LinkError(LinkError::Kind::Timeout, "write timed out");
    }
}

QByteArray SerialLink::recv(int n) {
    if (!isOpen()) throw LinkError(LinkError::Kind::Closed, "Not connected");
    QElapsedTimer t;
    t.start();
    for (;;) {
        // A full line is looked for first, so a short reply returns at its line feed without
        // waiting for n bytes.
        if (port_->canReadLine()) return port_->readLine(n + 1);
        if (port_->bytesAvailable() >= n) return port_->read(n);
        const int left = readTimeoutMs - static_cast<int>(t.elapsed());
        if (left <= 0) {
            // At the time-out a reply without a line feed is still delivered; only silence is an
            // error.
            if (port_->bytesAvailable() > 0) return port_->read(n);
            throw LinkError(LinkError::Kind::Timeout, "timed out");
        }
        port_->waitForReadyRead(left);
    }
}

QByteArray SerialLink::recvRaw(int n) {
    if (!isOpen()) throw LinkError(LinkError::Kind::Closed, "Not connected");
    // The second look at bytesAvailable catches bytes that came in although the wait reported
    // failure.
    if (port_->bytesAvailable() == 0 && !port_->waitForReadyRead(readTimeoutMs) &&
        port_->bytesAvailable() == 0)
        throw LinkError(LinkError::Kind::Timeout, "timed out");
    return port_->read(std::min<qint64>(n, port_->bytesAvailable()));
}

QByteArray SerialLink::sendGet(const QByteArray& bytes, int n) {
    send(bytes);
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (out.size() < n) {
        if (port_->bytesAvailable() > 0) {
            out += port_->read(n - out.size());
            continue;
        }
        const int left = readTimeoutMs - static_cast<int>(t.elapsed());
        // The 1.5 s cover the whole reply, not each piece. When they run out, the caller gets
        // fewer than n bytes and no exception, so it has to check the size.
        if (left <= 0 || !port_->waitForReadyRead(left)) {
            out += port_->read(n - out.size());
            break;
        }
    }
    return out;
}

void SerialLink::discardInput() {
    if (!port_) return;
    port_->clear(QSerialPort::Input);
    port_->readAll();
}
