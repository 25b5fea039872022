// Wavemeter: the link (connect, send, receive, retries, reconnection) and the
// host look-ups.
#include "device/wavemeter.h"

#include "analysis/scale.h"
#include "device/errors.h"
#include "device/protocol.h"
#include "device/seriallink.h"
#include "device/tcplink.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QSerialPortInfo>
#include <QString>
#include <QThread>

#include <iostream>

namespace {

// Keeps one Link object in step with the instrument and brings it back after failures. Commands
// leave through bsend() and replies come in through receive(), which marks the link out of step on
// a time-out or a closed link; the next bsend() then calls resync() before it sends. resync()
// falls back on reconnect(), which repeats connect() and restoreSettings() until its time budget
// is spent and then ends in fatal(). The recovery code itself sends through bsend(), so outOfStep_
// has to be cleared before it does, or recovery would start itself again.
constexpr int robustAttempts = 5;
// Checked only before an attempt starts, so an attempt begun at 14.9 s still runs to its end and
// may succeed after the 15 s.
constexpr double reconnectBudgetSeconds = 15.0;

// Strict check: besides the bit patterns it refuses overlong forms, surrogates and values above
// 0x10FFFF. For example C3 A9 gives cp = (3 << 6) | 0x29 = 0xE9 and passes, while C0 80 gives 0,
// which is below 0x80, and fails. An empty reply passes.
bool isUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int n = bytes.size();
    for (int i = 0; i < n;) {
        const unsigned char c = p[i];
        int extra = 0;
        unsigned cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A character cut off at the end of the reply fails here, before the loop below could read
        // past the buffer.
        if (i + extra >= n) return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// The clock gives milliseconds, so the last three of the six decimals are always 0: 123 ms becomes
// ".123000".
std::string stampNow() {
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 usec = (now.toMSecsSinceEpoch() % 1000) * 1000;
    return now.toString("yy-MM-dd HH:mm:ss").toStdString() +
           QString::asprintf(".%06lld", static_cast<long long>(usec)).toStdString();
}

} // namespace

Wavemeter::Wavemeter(Wmv& wmv) : wmv_(wmv) {}

Wavemeter::~Wavemeter() = default;

void Wavemeter::setLink(std::unique_ptr<Link> link) {
    link_ = std::move(link);
    // The link gets the address of the member, not a copy of the function. Each new link object
    // needs this call, as in connect() and connectUsb().
    if (link_) link_->setWaitHook(&whileWaiting);
}

bool Wavemeter::isOpen() const {
    return link_ && link_->isOpen();
}

// The throw after the hook keeps the [[noreturn]] promise even when the hook returns.
void Wavemeter::fatal(int status, const std::string& why) {
    const FatalLinkError e(status, why);
    if (onFatal) onFatal(e);
    throw e;
}

void Wavemeter::connect(const std::string& address, int port) {
    if (wmv_.usb) {
        connectUsb();
        return;
    }
    std::cout << "Attempting to connect to wavemeter at IP:port = " << address << ":" << port
              << std::endl;
    // Opened as a local first: link_ is replaced only after success, so a failed attempt leaves
    // the previous object in place.
    auto tcp = std::make_unique<TcpLink>();
    try {
        tcp->open(address, port, wmv_.timeout_multiplier);
    } catch (const ConnectError& e) {
        std::cout << "Failed to connect to " << address << " " << port << std::endl;
        throw;
    }
    // Receives get three times the multiplier used as connection limit: at 1.0 that is 1 s to
    // connect and 3 s to receive. restoreSettings() may later set a time-out that fits the
    // exposure.
    tcp->setTimeout(3.0 * wmv_.timeout_multiplier);
    link_ = std::move(tcp);
    link_->setWaitHook(&whileWaiting);
}

void Wavemeter::connectUsb() {
    const std::string path = wmv_.usb_port.value_or("");
    std::cout << "Attempting to connect to wavemeter via USB port " << path << std::endl;
    auto serial = std::make_unique<SerialLink>();
    std::string kind;
    std::string text;
    // An empty path never reaches open(), so kind and text are filled in below for that case.
    if (path.empty() || !serial->open(path, &kind, &text)) {
        if (path.empty()) {
            kind = "DeviceNotFoundError";
            text = "no serial port named";
        }
        // The port is named: "No such file or directory" alone does not say
        // which name was wrong (a Windows COMn name on Linux, say).
        std::string why = "serial port \"" + path + "\": " + text;
#ifndef _WIN32
        if (!path.empty() && path.front() != '/')
            why += " (serial ports here are named like /dev/ttyACM0)";
#endif
        std::cout << "Failed to connect via USB" << std::endl;
        std::cout << kind << ": " << why << std::endl;
        fatal(1, "Failed to connect via USB: " + why);
    }
    // Drops bytes left over from before, so that the first thing read is the answer to "info".
    serial->discardInput();
    link_ = std::move(serial);
    link_->setWaitHook(&whileWaiting);
    bsend("info");
    std::string reply;
    // The reply is only printed. An instrument that stays silent here still counts as connected.
    try {
        reply = brecv(256);
    } catch (const LinkError& e) {
        reply = std::string("(no reply: ") + e.what() + ")";
    }
    std::cout << "Connected to " << wmproto::rstrip(reply) << std::endl;
}

void Wavemeter::close() {
    if (link_) link_->close();
}

void Wavemeter::bsend(const std::string& command) {
    if (!link_) throw LinkError(LinkError::Kind::Closed, "Not connected");
    // Must come before link_ is used below, since resync() can end in reconnect(), which puts a
    // new object into link_.
    if (outOfStep_) resync();
    try {
        if (link_->isUsb())
            link_->send(wmproto::usbFrame(command));
        else
            link_->send(QByteArray::fromStdString(command));
    } catch (const LinkError&) {
        ++linkFailures_;
        throw;
    }
}

QByteArray Wavemeter::receive(int n, bool raw) {
    if (!link_) throw LinkError(LinkError::Kind::Closed, "Not connected");
    try {
        return raw ? link_->recvRaw(n) : link_->recv(n);
    } catch (const LinkError& e) {
        // Kind::Other neither marks the link nor counts as a failure; only a time-out or a closed
        // link can leave a late reply behind.
        if (e.kind() != LinkError::Kind::Other) {
            outOfStep_ = true;
            ++linkFailures_;
        }
        throw;
    }
}

QByteArray Wavemeter::byterecv(int n) {
    return receive(n, true);
}

std::string Wavemeter::brecv(int n) {
    const QByteArray bytes = receive(n, false);
    // Thrown after receive() has returned, so bad text does not mark the link out of step;
    // robust_sendrecv() still treats it as a failed attempt.
    if (!isUtf8(bytes)) throw LinkError(LinkError::Kind::Other, "reply is not UTF-8 text");
    return bytes.toStdString();
}

std::string Wavemeter::exchange(const std::string& command, int n) {
    bsend(command);
    return brecv(n);
}

// A command whose reply was lost is sent again, so pass only commands that may run twice. Over the
// network each failure goes through reconnect(), which can also end in fatal(), so an empty result
// is not the only way to fail. Recovery follows the fifth failure too, leaving the link ready for
// the next command.
std::optional<std::string> Wavemeter::robust_sendrecv(const std::string& command, int n) {
    for (int attempt = 0; attempt < robustAttempts; ++attempt) {
        try {
            return exchange(command, n);
        } catch (const LinkError&) {
            std::cerr << "Device failed to respond to command " << command << std::endl;
            if (link_ && link_->isUsb()) {
                outOfStep_ = false; // the flush below is the resync
                // Errors of the flush are dropped: if the port is really gone, the next attempt
                // meets the same failure and counts it.
                try {
                    link_->send("ufl\n");
                    link_->discardInput();
                } catch (const LinkError&) {
                }
            } else {
                reconnect();
            }
        }
    }
    return std::nullopt;
}

void Wavemeter::restoreSettings() {
    camfov(wmv_.row);
    updateWaveRange();
    // A known shutter width is sent directly, because camtime() sends nothing when the width is
    // unchanged, and a restarted instrument would then keep its own exposure. Without one,
    // camtime() works it out from the shutter time.
    if (wmv_.sw >= 1) {
        bsend(wmproto::timeCommand(wmv_.sw));
        brecv(20);
        // A fresh link has the general time-out from connect(), which need not cover a long
        // exposure.
        link_->setTimeout(wmproto::exposureTimeoutSeconds(wmv_.shutter, wmv_.timeout_multiplier));
    } else {
        camtime(wmv_.shutter, wmv_.ncols);
    }
    // gain_ is empty until a gain has been sent; there is nothing to restore then.
    if (gain_) camgain((*gain_)[0], (*gain_)[1], (*gain_)[2]);
}

void Wavemeter::resync() {
    // Cleared first: restoreSettings() sends through bsend(), which would otherwise call resync()
    // again without end.
    outOfStep_ = false;
    if (!link_) return;
    if (link_->isUsb()) {
        try {
            link_->send("ufl\n");
            // Leaves the instrument a moment to act on the flush, so that bytes still arriving are
            // dropped by the discard that follows.
            QThread::msleep(20);
            link_->discardInput();
        } catch (const LinkError&) {
        }
        return;
    }
    std::cerr << "Link out of step after a failed read; opening it again" << std::endl;
    try {
        link_->reopen();
        restoreSettings();
    } catch (const LinkError&) {
        reconnect();
    }
}

void Wavemeter::reconnect() {
    ++linkFailures_;
    outOfStep_ = false;
    // The old link is closed before the first attempt, as a serial port still held open could
    // block its own reopening.
    close();
    const std::string stamp = stampNow();
    if (wmv_.record && recordStamp) recordStamp(stamp);
    std::cerr << stamp << " attempting reset (up to 15 seconds)." << std::endl;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < static_cast<qint64>(reconnectBudgetSeconds * 1000)) {
        if (whileWaiting) whileWaiting();
        try {
            connect(wmv_.ip.value_or(""), wmv_.port);
            // On USB an unanswered "info" in connectUsb() sets the mark again; cleared here, it
            // does not make the first command of restoreSettings() resync.
            outOfStep_ = false;
            // The instrument may have been power-cycled: everything it should
            // hold is sent again, not only what changed.
            restoreSettings();
            std::cerr << "Reconnected" << std::endl;
            return;
        } catch (const LinkError&) {
            // The connection may have opened and failed only in restoreSettings(), so it is closed
            // before the next try.
            close();
            // A second before the next attempt, the window kept alive.
            for (int waited = 0; waited < 1000; waited += Link::kWaitBeatMs) {
                if (whileWaiting) whileWaiting();
                QThread::msleep(Link::kWaitBeatMs);
            }
        }
    }
    std::cerr << "Unable to regain connection." << std::endl;
    fatal(1, "Unable to regain connection.");
}

std::optional<std::string> Wavemeter::findmyip() {
    std::vector<std::string> addresses;
    const QHostInfo info = QHostInfo::fromName(QHostInfo::localHostName());
    for (const QHostAddress& a : info.addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            addresses.push_back(a.toString().toStdString());
    if (auto found = wmproto::firstExternalIpv4(addresses)) return found;
    // The name may resolve to loopback only; the interfaces know better.
    addresses.clear();
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            addresses.push_back(a.toString().toStdString());
    return wmproto::firstExternalIpv4(addresses);
}

std::optional<std::string> Wavemeter::findusb() {
    std::vector<wmproto::SerialPortDesc> ports;
    // The four strings fill SerialPortDesc by position, so their order must follow the order of
    // its fields.
    for (const QSerialPortInfo& p : QSerialPortInfo::availablePorts())
        ports.push_back({p.portName().toStdString(), p.systemLocation().toStdString(),
                         p.description().toStdString(), p.manufacturer().toStdString()});
    return wmproto::matchInstrumentPort(ports);
}
