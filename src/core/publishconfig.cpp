/*
 * Reads and checks the publisher's settings one text at a time and keeps no state. parseHostPort()
 * separates the host from an optional port and refuses the text if either is unusable.
 * parseEvery() and parseCommands() map words to enum values, and commandsText() gives words that
 * parseCommands() reads back to the same value. publishTopic() picks the prefix in force but does
 * not check it; that is left to validTopicPrefix().
 */
#include "core/publishconfig.h"

#include "analysis/numtext.h"
#include "core/config_values.h"

#include <algorithm>
#include <cctype>

std::optional<HostPort> parseHostPort(const std::string& text, int defaultPort) {
    HostPort hp;
    hp.port = defaultPort;
    std::string rest;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) return std::nullopt;
        hp.host = text.substr(1, close - 1);
        // After the bracket comes either nothing or a colon and a port, so "[::1]1883" is refused.
        rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return std::nullopt;
    } else {
        // One colon separates host and port; two or more mean a bare IPv6 address. "broker:8883"
        // leaves ":8883" in rest, whose colon is dropped before the number is read.
        const std::size_t colon = text.find(':');
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
            hp.host = text; // a bare IPv6 address: no port
        } else {
            hp.host = text.substr(0, colon);
            if (colon != std::string::npos) rest = text.substr(colon);
        }
    }
    if (hp.host.empty() || std::any_of(hp.host.begin(), hp.host.end(),
                                       [](unsigned char c) { return std::isspace(c) || c == '/'; }))
        return std::nullopt;
    if (!rest.empty()) {
        const auto p = parseInteger(rest.substr(1));
        if (!p || *p < 1 || *p > 65535) return std::nullopt;
        hp.port = *p;
    }
    return hp;
}

std::optional<PublishConfig::Every> parseEvery(const std::string& text) {
    std::string t = text;
    std::transform(t.begin(), t.end(), t.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (t == "display") return PublishConfig::Every::Display;
    if (t == "measurement") return PublishConfig::Every::Measurement;
    return std::nullopt;
}

std::optional<PublishConfig::Commands> parseCommands(const std::string& text) {
    std::string t = text;
    std::transform(t.begin(), t.end(), t.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (t == "read") return PublishConfig::Commands::Read;
    if (t == "all") return PublishConfig::Commands::All;
    // This also covers "no", for which parseIniBool() gives false.
    if (const auto b = parseIniBool(t))
        return *b ? PublishConfig::Commands::All : PublishConfig::Commands::No;
    return std::nullopt;
}

const char* commandsText(PublishConfig::Commands commands) {
    switch (commands) {
    case PublishConfig::Commands::No:
        return "no";
    case PublishConfig::Commands::Read:
        return "read";
    case PublishConfig::Commands::All:
        return "all";
    }
    return "no";
}

bool validTopicPrefix(const std::string& topic) {
    if (topic.empty() || topic.back() == '/') return false;
    // The explicit length keeps the NUL in the search set; without it the literal would end there.
    return topic.find_first_of(std::string("+#\0", 3)) == std::string::npos;
}

std::string publishTopic(const PublishConfig& config, const std::string& serial) {
    return config.topic.empty() ? "vekwave/" + serial : config.topic;
}
