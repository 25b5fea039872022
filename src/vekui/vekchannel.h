// The byte channels under VekDevice: a TCP stream socket and a serial port.
// Both are blocking with a time-out; neither knows the line protocol.
#pragma once

#include <memory>
#include <string>

class VekChannel {
public:
    virtual ~VekChannel() = default;
    // Writes the bytes once; returns the count accepted.
    virtual std::size_t write(const std::string& bytes) = 0;
    // One reply of up to buffer bytes per read (see VekDevice::recv).
    virtual std::string recvReply(std::size_t buffer) = 0;
    // At most max bytes, waiting at most the time-out for the first.
    // Returns what came (possibly nothing on a serial port).
    virtual std::string readSome(std::size_t max) = 0;
    // Whether input waits, waiting up to timeout seconds.
    virtual bool hasData(double timeout) = 0;
    virtual void setTimeout(double seconds) = 0;
    virtual double timeout() const = 0;
    virtual bool isSerial() const = 0;
};

// Connects to host:port within timeout seconds. Throws SocketError (refused,
// unreachable, unknown host) or SocketTimeout.
std::unique_ptr<VekChannel> openTcpChannel(const std::string& host, int port, double timeout);

// Opens the serial port at 115200 8N1. Throws USBError.
std::unique_ptr<VekChannel> openSerialChannel(const std::string& port, double timeout);
