#pragma once
// Settings of the measurement server beyond its port and address, from the
// [comms] section of the configuration file and the command line:
//
//   server_control      who may change the measurement or end the program
//                       through the server (--server-control):
//                         all    every peer (the default)
//                         local  peers on an address of this computer
//                                (127.0.0.0/8 and every interface's address)
//                         a list of addresses and subnets, comma-separated,
//                         "10.1.2.0/24, 127.0.0.1" ("local" may be one entry)
//                       Every peer may read (wave, spectrum, ...).
//   server_max_clients  connections served at once (200); more are refused
//
// They live beside the state record, not in it: one set per process, written
// while the configuration file and the command line are read and read when
// the server starts. Parsing and matching are pure (no Qt, no sockets).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An IPv4 address in host byte order.
using Ipv4 = std::uint32_t;

// Dotted-quad text: four decimal numbers 0..255, no leading zeros ("10.1.2.3").
std::optional<Ipv4> parseIpv4(std::string_view text);
std::string ipv4Text(Ipv4 address);

struct ServerControl {
    struct Subnet {
        Ipv4 network = 0;
        Ipv4 mask = 0;
    };
    bool all = true;             // every peer may steer
    bool local = false;          // peers on an address of this computer
    std::vector<Subnet> subnets; // and peers in these

    // Whether a peer may steer; `localAddresses` are this computer's own
    // (its interfaces'), loopback counts as local whatever they hold.
    bool permits(Ipv4 peer, const std::vector<Ipv4>& localAddresses) const;
    // As the setting is written: "all", "local", "local, 10.1.2.0/24".
    std::string text() const;
};

// "all", "local" or a list of addresses, subnets (address/bits, 0..32) and
// "local", separated by commas, blanks around entries allowed, any letter
// case for the words. None for anything else, an empty entry included.
std::optional<ServerControl> parseServerControl(std::string_view text);

inline constexpr int kDefaultServerMaxClients = 200;
inline constexpr int kMaxServerMaxClients = 10000;

struct ServerSettings {
    ServerControl control;
    int max_clients = kDefaultServerMaxClients;
};

// The process's server settings.
ServerSettings& serverSettings();
