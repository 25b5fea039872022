// Discovery of the maker's instruments on serial ports and IPv4 networks.
// The searches are lazy: next() runs until one instrument has answered, so a
// consumer lists instruments while the search goes on and can stop it between
// steps through the abort callable.
#pragma once

#include "vekui/vekdevice.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A list of texts, one of which the device type must contain; absent: all pass.
using VekFilter = std::optional<std::vector<std::string>>;
// Returns true when the search must stop; may be empty.
using VekAbort = std::function<bool()>;

struct VekFound {
    std::string addr; // "COMn" / device path, or a dotted IPv4 address
    std::string info; // the four INFO fields joined with single spaces
};

// Raised by a search whose abort callable returned true.
class SearchAborted : public std::runtime_error {
public:
    SearchAborted() : std::runtime_error("search aborted") {}
};

// One search in progress.
class VekSearch {
public:
    virtual ~VekSearch() = default;
    // The next instrument found, or nothing when the search has run out.
    // Throws SearchAborted when abort returned true.
    virtual std::optional<VekFound> next() = 0;
};

// Where the network search looks: the own addresses (the payload of the
// datagrams, never trial-connected from a datagram, and the /24 prefixes to
// scan) and the datagrams' destinations.
struct VekEthNet {
    std::vector<std::string> own;
    std::vector<std::string> broadcast;
};

// The network the search uses when the caller names none:
// VEKWAVE_DISCOVERY_ADDRESSES (comma-separated loopback addresses) sends the
// datagrams to those addresses from 127.0.0.1 and scans 127.0.0.*; without it
// the computer's IPv4 interfaces (except 127.0.0.1) and 255.255.255.255.
// In a process marked as a test run (VEKWAVE_TEST_RUN) the real interfaces are
// refused. Throws std::runtime_error on a refused or malformed setting.
VekEthNet defaultEthNet();

// In a test run, refuses any address outside 127.0.0.0/8 (std::runtime_error).
void checkSafeNet(const VekEthNet& net);

// Whether the first word of info contains one of the filter's texts.
bool check_filter(const std::string& info, const VekFilter& filter);

// A trial connection: nothing when the address does not answer INFO within
// timeout, fails the filter or lacks the name.
std::optional<VekFound> check_connection(const std::string& addr, const VekFilter& filter,
                                         const std::optional<std::string>& name,
                                         double timeout = 0.2);

// Whether a serial port with this description may be one of the instruments.
bool isInstrumentPort(const std::string& description);

std::unique_ptr<VekSearch> find_usb(const VekFilter& filter,
                                    const std::optional<std::string>& name = std::nullopt,
                                    VekAbort abort = {});

// port: the UDP port of the datagrams. net absent: defaultEthNet().
std::unique_ptr<VekSearch> find_eth(const VekFilter& filter,
                                    const std::optional<std::string>& name = std::nullopt,
                                    VekAbort abort = {}, int port = 7802,
                                    std::optional<VekEthNet> net = std::nullopt);

// Searches serial ports, then networks, until one instrument answers; returns
// it opened (time-out 1 s, INFO checked). Throws std::runtime_error
// "Device not found" after timeout seconds.
std::unique_ptr<VekDevice> find_device(const VekFilter& filter,
                                       const std::optional<std::string>& name = std::nullopt,
                                       double timeout = 30.0);
