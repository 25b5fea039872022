// VekDevice: the maker's generic line-protocol link to one instrument, over a
// serial port ("COMn" or a device path) or TCP (host:port). Every exchange
// holds one non-recursive mutex from the discarding of stale input to the
// last byte of the reply, so several threads may share a link.
#pragma once

#include "vekui/vekerrors.h"
#include "vekui/vekparse.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VekChannel;

// Construction arguments beyond the address ("devkws").
struct VekDeviceOptions {
    std::optional<int> port;
    double timeout = 1.0;
    std::optional<std::string> minver;
    bool check = true;
};

// What one receive brought: text, or the raw bytes when they are not UTF-8.
struct VekReceived {
    std::string bytes;
    bool text = true;
};

class VekDevice {
public:
    explicit VekDevice(const std::string& addr, std::optional<int> port = std::nullopt,
                       double timeout = 1.0, std::optional<std::string> minver = std::nullopt,
                       bool check = true);
    VekDevice(const std::string& addr, const VekDeviceOptions& kws);
    ~VekDevice();
    VekDevice(const VekDevice&) = delete;
    VekDevice& operator=(const VekDevice&) = delete;

    const std::string& connection() const { return connection_; }
    bool is_usb() const { return is_usb_; }
    // VekDevice("connection")
    std::string debugForm() const;

    // Connection management.
    void reconnect(std::optional<double> timeout = std::nullopt, bool check = true);
    void close();
    bool connected() const;
    double get_timeout() const;
    double set_timeout(std::optional<double> val = std::nullopt);

    // Exchanges.
    std::string ask(const std::string& cmd);
    std::string cmd(const std::string& cmd);
    vekparse::Dict ask_dict(const std::string& cmd);
    std::string ask_bin(const std::string& cmd);
    double ask_val(const std::string& query, const std::string& units,
                   const std::function<double(const std::string&)>& type = {});
    std::vector<std::string> info(bool query = false);
    vekparse::InfoRecord info_dict(bool query = false);
    const vekparse::InfoRecord& dev_info();
    std::map<std::string, std::string> versions();

    // Low level; each takes the lock. The _ twins expect it held.
    std::size_t send(const std::string& cmd);
    std::size_t send_raw(const std::string& bytes);
    VekReceived recv(std::size_t buffer = 256);
    std::string recv_raw(std::size_t size);
    bool has_data(double timeout = 0.0);
    VekReceived flush(double timeout = 0.0, std::size_t buffer = 256);

    std::size_t _send(const std::string& cmd);
    std::size_t _send_raw(const std::string& bytes);
    VekReceived _recv(std::size_t buffer = 256);
    std::string _recv_raw(std::size_t size);
    VekReceived _flush(double timeout = 0.0, std::size_t buffer = 256);

private:
    void openChannel();
    std::string askLocked(const std::string& cmd);
    VekChannel& channel();
    // Runs f on the channel; a peer that closed the link closes it here too.
    template <class F> auto onChannel(F&& f) -> decltype(f(std::declval<VekChannel&>()));

    std::string connection_;
    bool is_usb_ = false;
    std::string host_;
    int port_ = 0;
    double timeout_ = 1.0;
    std::unique_ptr<VekChannel> dev_;
    mutable std::mutex lock_;
    std::vector<std::string> info_;
    std::optional<vekparse::InfoRecord> infoDict_;
};

// Whether the dotted version test_ver is at least required_ver.
bool check_version(const std::string& required_ver, const std::string& test_ver);

// A reading with an optional unit, converted to units_out ("250 mV" to "V" is 0.25).
double convert_measurement(const std::string& val, const std::string& units_out,
                           const std::string& default_units = {},
                           const std::function<double(const std::string&)>& type = {});

// (line number, command) pairs of a command file; "#" starts a comment.
// Throws std::runtime_error when the file cannot be read.
std::vector<std::pair<int, std::string>> load_script(const std::string& filename);

// Whether the failure was a lost connection; when it was, dev is reconnected
// (a failure of that is logged, not passed on).
bool reconnectException(const std::exception& e, VekDevice& dev);
