// The device library's failures: one family (VekError) that callers catch
// together, with DeviceError for refused or malformed replies and USBError for
// failures of the serial channel.
#pragma once

#include <stdexcept>
#include <string>

class VekDevice;

// Base of the library's runtime failures.
class VekError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // The form used in logs.
    virtual std::string debugForm() const { return what(); }
};

// A reply the instrument refused or that could not be used.
class DeviceError : public VekError {
public:
    // resp and query are trimmed; dev names the link (may be null).
    explicit DeviceError(const std::string& resp, const std::string& query = {},
                         const VekDevice* dev = nullptr);
    const std::string& resp() const { return resp_; }
    const std::string& query() const { return query_; }
    // The link's connection text when one was given, else empty.
    const std::string& connection() const { return connection_; }
    // DeviceError("resp", tried "query", <connection>)
    std::string debugForm() const override;

private:
    std::string resp_;
    std::string query_;
    std::string connection_;
};

// A failure of the serial channel. Built from the serial-port facility's
// failure (its text and its debug form) or from a plain text.
class USBError : public VekError {
public:
    explicit USBError(const std::string& text);
    USBError(const std::string& text, const std::string& debug);
    std::string debugForm() const override { return "USBError(\"" + std::string(what()) + "\")"; }
};

// The message of a USBError built from a failure with this first argument and
// debug form: "went wrong" → configuring message, "ClearCommError" → "Device
// disconnected", else the text up to its first colon.
std::string usbErrorMessage(const std::string& text, const std::string& debug);

// A failure of a network socket (refused, unreachable, closed), passed to the
// caller as the system reports it. Not part of the VekError family.
class SocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A socket operation that ran past its time-out.
class SocketTimeout : public SocketError {
public:
    SocketTimeout() : SocketError("timed out") {}
};

// A call made against the library's rules: no address, a closed link, units
// that do not convert, firmware below the minimum.
class PreconditionError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// An exchange on a link that is closed, or whose peer has closed it.
class NotConnected : public PreconditionError {
public:
    NotConnected() : PreconditionError("Not connected") {}
};
