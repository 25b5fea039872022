// The serial channel: QSerialPort used blockingly at 115200 baud, 8N1.
#include "vekui/vekchannel.h"

#include "vekui/vekerrors.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>

namespace {

// Zero and negative times become 0, a plain poll, because Qt takes -1 as a wait without end.
// Otherwise the value is rounded to the nearest millisecond: 0.2 gives 200, while 0.0004 gives 0.
int toMs(double seconds) {
    return seconds <= 0 ? 0 : static_cast<int>(seconds * 1000.0 + 0.5);
}

// Carries two texts: the port's message for the user, and a debug form in which the numeric or
// named error code stands before that message.
USBError portError(const QSerialPort& port) {
    QString debug;
    QDebug(&debug) << port.error() << port.errorString();
    return USBError(port.errorString().toStdString(), debug.toStdString());
}

// Works without an event loop: bytes enter the port object's buffer only while one of the waitFor
// calls runs, so each read path here has to go through such a call once the buffer is empty.
class SerialChannel : public VekChannel {
public:
    SerialChannel(const std::string& name, double timeout) : timeout_(timeout) {
        port_.setPortName(QString::fromStdString(name));
        port_.setBaudRate(115200);
        port_.setDataBits(QSerialPort::Data8);
        port_.setParity(QSerialPort::NoParity);
        port_.setStopBits(QSerialPort::OneStop);
        port_.setFlowControl(QSerialPort::NoFlowControl);
        if (!port_.open(QIODevice::ReadWrite)) throw portError(port_);
    }

    // The count is what the port object accepted into its buffer, which is not proof that the
    // bytes have left on the wire.
    std::size_t write(const std::string& bytes) override {
        const qint64 n = port_.write(bytes.data(), static_cast<qint64>(bytes.size()));
        if (n < 0) throw portError(port_);
        // Write time-out 0: hand the bytes over and go on.
        port_.waitForBytesWritten(0);
        return static_cast<std::size_t>(n);
    }

    // The first line gets the full time-out, and silence there is an error. After that, lines are
    // added only while input is already waiting, so a reply of several lines is returned whole as
    // long as its parts follow closely. A line cut by the buffer size is joined again in the same
    // way.
    std::string recvReply(std::size_t buffer) override {
        std::string data = readLine(buffer, toMs(timeout_));
        if (data.empty()) throw USBError("timed out");
        while (waiting() > 0) {
            const std::string more = readLine(buffer, toMs(timeout_));
            if (more.empty()) break;
            data += more;
        }
        return data;
    }

    std::string readSome(std::size_t max) override {
        // Waits only when the buffer is empty. A wait that runs out leaves TimeoutError on the
        // port, which the next test lets through, so silence gives an empty string and not an
        // exception.
        if (port_.bytesAvailable() == 0) port_.waitForReadyRead(toMs(timeout_));
        if (port_.error() != QSerialPort::NoError && port_.error() != QSerialPort::TimeoutError)
            throw portError(port_);
        return port_.read(static_cast<qint64>(max)).toStdString();
    }

    bool hasData(double timeout) override {
        if (waiting() > 0) return true;
        if (timeout <= 0) return false;
        // Sleeps the whole time and then looks once, so input that arrives early does not shorten
        // the call.
        QThread::msleep(static_cast<unsigned long>(toMs(timeout)));
        return waiting() > 0;
    }

    void setTimeout(double seconds) override { timeout_ = seconds; }
    double timeout() const override { return timeout_; }
    bool isSerial() const override { return true; }

private:
    // Bytes waiting, after letting the port take in what the system holds;
    // a failing port counts as nothing waiting.
    qint64 waiting() {
        if (port_.bytesAvailable() == 0) port_.waitForReadyRead(0);
        if (port_.error() != QSerialPort::NoError && port_.error() != QSerialPort::TimeoutError)
            return 0;
        return port_.bytesAvailable();
    }

    // One line: up to max bytes, ending at a line feed or when ms pass.
    std::string readLine(std::size_t max, int ms) {
        QElapsedTimer t;
        t.start();
        std::string out;
        while (out.size() < max && (out.empty() || out.back() != '\n')) {
            if (port_.bytesAvailable() == 0) {
                // The time allowance covers the whole line, not each piece: with ms at 200 and 150
                // already gone, the next wait is at most 50. When it runs out, the part collected
                // so far is returned without its line feed.
                const int left = ms - static_cast<int>(t.elapsed());
                if (left <= 0 || !port_.waitForReadyRead(left)) break;
            }
            const QByteArray line = port_.readLine(static_cast<qint64>(max - out.size() + 1));
            out += line.toStdString();
        }
        return out;
    }

    QSerialPort port_;
    double timeout_;
};

} // namespace

std::unique_ptr<VekChannel> openSerialChannel(const std::string& port, double timeout) {
    return std::make_unique<SerialChannel>(port, timeout);
}
