// Failure kinds of the wavemeter driver.
#pragma once

#include <stdexcept>
#include <string>

// The link failed: a receive timed out, or the connection is closed or unusable.
class LinkError : public std::runtime_error {
public:
    enum class Kind { Timeout, Closed, Other };
    LinkError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// A network connection could not be opened (refused or timed out).
class ConnectError : public LinkError {
public:
    explicit ConnectError(const std::string& what) : LinkError(Kind::Closed, what) {}
};

// Sensor data could not be read ("fatal readout error"): a row read that failed,
// a sub-image or micro-image without its pixels. Callers that can go on (the
// measurement step reconnects) catch it; elsewhere it ends up at the crash hook.
class ReadoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The instrument's answers could not be used: firmware version undeterminable,
// stored parameters or PID parameters that do not load.
class DeviceParamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The program cannot go on without the instrument: the USB port does not open,
// or a lost link did not come back within 15 s. The application ends with
// exitStatus() (1: could not do its job). See Wavemeter::onFatal.
class FatalLinkError : public std::runtime_error {
public:
    FatalLinkError(int status, const std::string& what)
        : std::runtime_error(what), status_(status) {}
    int exitStatus() const { return status_; }

private:
    int status_;
};
