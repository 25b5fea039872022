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
//   mqtt_commands      yes: the server's commands on <topic>/cmd (off by default)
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
    Every every = Every::Display;
    bool commands = false;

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

// A topic prefix the publisher can use: not empty, no wildcard ('+', '#'),
// no NUL, not ending in '/'.
bool validTopicPrefix(const std::string& topic);

// The topic prefix in force: mqtt_topic, or "vekwave/<serial>" when empty.
std::string publishTopic(const PublishConfig& config, const std::string& serial);
