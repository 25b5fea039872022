// Settings of the MQTT publisher: section [publish] of the configuration
// file and the command line's --mqtt HOST[:PORT]. Pure: no Qt, no sockets.
//
//   [publish]
//   mqtt_host          broker's address; empty: no publishing
//   mqtt_port          broker's port (1883)
//   mqtt_topic         topic prefix; empty: vekwave/<serial>
//   mqtt_username      login name; empty: none
//   mqtt_password_file file whose first line is the password (never printed)
//   mqtt_cafile        CA certificate file; given: TLS on
//   mqtt_every         display (one message per display step) or measurement
//   mqtt_commands      the server's commands on <topic>/cmd: no (the default:
//                      no subscription), read (only commands that do not
//                      steer; the others are answered "ERR: not permitted")
//                      or all; the older yes (= all) and no are still read
#pragma once

#include <optional>
#include <string>

struct PublishConfig {
    enum class Every { Display, Measurement };
    std::string host;
    int port = 1883;
    std::string topic;
    std::string username;
    std::string password_file;
    std::string cafile;
    // Which of the server's commands received on <topic>/cmd are carried out.
    enum class Commands {
        No,   // none: the command topic is not subscribed
        Read, // those that do not steer (wmserver::changesState false)
        All   // every one
    };
    Every every = Every::Display;
    Commands commands = Commands::No;

    bool enabled() const { return !host.empty(); }
};

inline constexpr int kDefaultMqttPort = 1883;

struct HostPort {
    std::string host;
    int port = kDefaultMqttPort;
};

// "HOST" or "HOST:PORT" (port 1..65535; an IPv6 address in brackets,
// "[::1]:1883"). None for an empty host or a bad port.
std::optional<HostPort> parseHostPort(const std::string& text, int defaultPort = kDefaultMqttPort);

// "display" or "measurement", in any letter case.
std::optional<PublishConfig::Every> parseEvery(const std::string& text);

// mqtt_commands: "no", "read" or "all", in any letter case, and the boolean
// words of older configuration files (yes, true, on, 1: all; no, false, off,
// 0: no).
std::optional<PublishConfig::Commands> parseCommands(const std::string& text);
// The setting as written: "no", "read" or "all".
const char* commandsText(PublishConfig::Commands commands);

// A topic prefix the publisher can use: not empty, no wildcard ('+', '#'),
// no NUL, not ending in '/'.
bool validTopicPrefix(const std::string& topic);

// The topic prefix in force: mqtt_topic, or "vekwave/<serial>" when empty.
std::string publishTopic(const PublishConfig& config, const std::string& serial);
