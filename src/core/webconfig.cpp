/*
 * Splits the --http text at its last colon, which keeps a bracketed IPv6 address such as "[::1]"
 * whole, and returns the port with either the given address or, without a colon, the default one.
 */
#include "core/webconfig.h"

#include "analysis/numtext.h"

std::optional<WebConfig> parseHttpOption(const std::string& text) {
    WebConfig c;
    std::string port = text;
    const auto colon = text.rfind(':');
    if (colon != std::string::npos) {
        std::string host = text.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        else if (host.find(':') != std::string::npos)
            return std::nullopt; // an IPv6 address needs its brackets
        if (host.empty()) return std::nullopt;
        c.address = host;
        port = text.substr(colon + 1);
    }
    const auto p = parseInteger(port);
    if (!p || *p < 1 || *p > 65535) return std::nullopt;
    c.port = *p;
    return c;
}
