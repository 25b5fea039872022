// Settings of the embedded web server: section [web] of the configuration file
// and the command line's --http [ADDR:]PORT. Pure: no Qt, no sockets.
//
//   [web]
//   http_port     port of the page, the JSON API and /metrics; 0: off (default)
//   http_address  address it listens on (127.0.0.1 by default: this computer
//                 only; a lab sets the instrument computer's own address)
#pragma once

#include <optional>
#include <string>

struct WebConfig {
    int port = 0;
    std::string address = "127.0.0.1";

    bool enabled() const { return port > 0; }
};

// "PORT" or "ADDR:PORT" ("[::1]:8080" for IPv6), port 1..65535. None for a
// bad port or an empty address.
std::optional<WebConfig> parseHttpOption(const std::string& text);
