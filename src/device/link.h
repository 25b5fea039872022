// Transport of the wavemeter driver: a link moves bytes, nothing more.
// TcpLink (network) and SerialLink (USB virtual serial port) implement it;
// tests may put a scripted link in their place (Wavemeter::setLink).
#pragma once

#include "device/errors.h"

#include <QByteArray>

#include <functional>
#include <string>

class Link {
public:
    virtual ~Link() = default;

    // Called about every kWaitBeatMs while a receive waits for the instrument
    // (null: none). The driver points it at its own hook (whileWaiting).
    void setWaitHook(const std::function<void()>* hook) { waitHook_ = hook; }
    static constexpr int kWaitBeatMs = 100;

    virtual bool isUsb() const = 0;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;

    // Writes all bytes unchanged. Throws LinkError when the link is gone.
    virtual void send(const QByteArray& bytes) = 0;
    // One receive of at most n bytes. Network: whatever is waiting, or the
    // first bytes to arrive within the time-out. Serial: one line (up to and
    // including a line feed), n bytes, or what arrived within 1.5 s.
    // Throws LinkError (Timeout when nothing came, Closed when the peer left).
    virtual QByteArray recv(int n) = 0;
    // Like recv, but binary: a serial link does not stop at line feeds.
    virtual QByteArray recvRaw(int n) { return recv(n); }
    // Writes the bytes and reads exactly n bytes within the read time-out; returns
    // what arrived (shorter on a time-out). Used for spectrum rows over USB.
    virtual QByteArray sendGet(const QByteArray& bytes, int n) = 0;

    // Receive time-out in seconds (a serial link keeps its fixed 1.5 s).
    virtual void setTimeout(double seconds) = 0;
    virtual double timeout() const = 0;
    // Drops input that is waiting to be read.
    virtual void discardInput() = 0;
    // Closes and opens the same connection again, so that nothing the peer sent
    // on the old one can still arrive. Throws LinkError when that fails (a link
    // that cannot reopen itself always does).
    virtual void reopen() { throw LinkError(LinkError::Kind::Closed, "link cannot reopen itself"); }

protected:
    void waiting() const {
        if (waitHook_ && *waitHook_) (*waitHook_)();
    }

private:
    const std::function<void()>* waitHook_ = nullptr;
};
