// Pure parts of the device library: address normalisation and the parsers of
// the line protocol's replies. No sockets, no Qt.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vekparse {

std::string trim(const std::string& s);

// A link address after normalisation: "COMn" (or a device path) for a serial
// port, host:port for TCP.
struct Address {
    std::string connection;
    bool is_usb = false;
    std::string host; // TCP only
    int port = 0;     // TCP only
};

// "COM3 USB Serial" → COM3 (serial); "USB" with port 4 → COM4; a path under
// /dev → that path (serial); anything else is a TCP host, port 7802 unless the
// address names one or port is given. Throws PreconditionError "No address
// specified" for an empty address.
Address normaliseAddress(const std::string& addr, std::optional<int> port = std::nullopt);

// Ordered key/value pairs of a key-value reply (already obtained with ask).
using Dict = std::vector<std::pair<std::string, std::string>>;
// Throws DeviceError "Not a dictionary" (query cmd) when the reply holds no colon.
Dict parseDict(const std::string& reply, const std::string& cmd = {});

// The four INFO fields: at most four white-space separated pieces, the fourth
// keeping the rest of the line; one empty field added when fewer than four.
std::vector<std::string> splitInfo(const std::string& reply);

struct InfoRecord {
    std::string type, serial, name, ver, code, model;
    int rev = 0;
    bool iap = false;
};
InfoRecord parseInfo(const std::vector<std::string>& fields);

// Component → version from the reply to "version". Throws DeviceError
// "Incompatible firmware" (query "ver") on "Command not defined".
std::map<std::string, std::string> parseVersions(const std::string& reply);

// Whether the dotted version test is at least required.
bool check_version(const std::string& required_ver, const std::string& test_ver);

// A reading "value [unit]" converted to units_out (see convert_measurement).
// type converts the value text; an empty units_out returns the number as read.
// Throws PreconditionError "Units mismatch".
double convert_measurement(const std::string& val, const std::string& units_out,
                           const std::string& default_units = {},
                           const std::function<double(const std::string&)>& type = {});
double convert_measurement(double val, const std::string& units_out,
                           const std::string& default_units = {});

// (line number, command) pairs of a command text: "#" starts a comment, blank
// lines are skipped, numbering counts every line from 1.
std::vector<std::pair<int, std::string>> parseScript(const std::string& text);

// Printable form of bytes for the debug log: control and non-ASCII bytes as \xNN,
// \r and \n as escapes.
std::string printable(const std::string& bytes, std::size_t limit = 256);

// Whether the bytes are valid UTF-8.
bool isUtf8(const std::string& bytes);

} // namespace vekparse
