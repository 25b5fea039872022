/*
 * Decides which IPv4 peers may steer through the server and holds the server settings for the
 * process. parseServerControl() splits a text at its commas and turns each address into a masked
 * network. permits() masks the peer in the same way and compares, so it relies on networks being
 * stored already masked. text() writes the rule back, recovering the prefix length with bitsOf().
 */
#include "core/serversettings.h"

#include "analysis/numtext.h"

#include <algorithm>
#include <cctype>

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

Ipv4 maskOf(int bits) {
    // Zero bits need their own case, because shifting a 32-bit value by 32 is undefined. For 24
    // bits the shift is 8 and the mask 0xFFFFFF00.
    return bits == 0 ? 0u : ~Ipv4{0} << (32 - bits);
}

int bitsOf(Ipv4 mask) {
    int bits = 0;
    // Counts ones from the top bit down to the first zero, so 0xFFFFFF00 gives 24.
    while (bits < 32 && (mask & (Ipv4{1} << (31 - bits))))
        ++bits;
    return bits;
}

} // namespace

std::optional<Ipv4> parseIpv4(std::string_view text) {
    Ipv4 address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t n = 0;
        while (n < text.size() && n < 4 && std::isdigit(static_cast<unsigned char>(text[n])))
            ++n;
        if (n == 0 || n > 3 || (n > 1 && text.front() == '0')) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < n; ++i)
            value = value * 10 + (text[i] - '0');
        if (value > 255) return std::nullopt;
        address = (address << 8) | static_cast<Ipv4>(value);
        text.remove_prefix(n);
    }
    if (!text.empty()) return std::nullopt;
    return address;
}

std::string ipv4Text(Ipv4 a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

bool ServerControl::permits(Ipv4 peer, const std::vector<Ipv4>& localAddresses) const {
    if (all) return true;
    if (local) {
        if ((peer >> 24) == 127) return true;
        if (std::find(localAddresses.begin(), localAddresses.end(), peer) != localAddresses.end())
            return true;
    }
    // An entry with prefix length 0 matches every peer, since both sides are then 0.
    return std::any_of(subnets.begin(), subnets.end(),
                       [peer](const Subnet& s) { return (peer & s.mask) == s.network; });
}

std::string ServerControl::text() const {
    if (all) return "all";
    std::string out = local ? "local" : "";
    for (const Subnet& s : subnets) {
        if (!out.empty()) out += ", ";
        out += ipv4Text(s.network);
        if (s.mask != ~Ipv4{0}) out += "/" + std::to_string(bitsOf(s.mask));
    }
    return out;
}

std::optional<ServerControl> parseServerControl(std::string_view text) {
    const std::string whole = lower(trim(text));
    // A default ServerControl has all set. The word counts just as the whole text; inside a list
    // it is read as an address and refused.
    if (whole == "all") return ServerControl{};
    ServerControl c;
    // Must be cleared, as permits() tests it first and would ignore the list.
    c.all = false;
    std::string_view rest = text;
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view entry = trim(rest.substr(0, comma));
        // Catches an empty text, a doubled comma and a trailing comma.
        if (entry.empty()) return std::nullopt;
        if (lower(entry) == "local") {
            c.local = true;
        } else {
            const std::size_t slash = entry.find('/');
            const auto address = parseIpv4(trim(entry.substr(0, slash)));
            if (!address) return std::nullopt;
            int bits = 32;
            if (slash != std::string_view::npos) {
                const std::string_view b = trim(entry.substr(slash + 1));
                const auto parsed = parseInteger(b);
                // The digit test refuses a signed length such as "/+24", whatever parseInteger()
                // makes of it.
                if (b.empty() || !std::isdigit(static_cast<unsigned char>(b.front())) || !parsed ||
                    *parsed < 0 || *parsed > 32)
                    return std::nullopt;
                bits = *parsed;
            }
            const Ipv4 mask = maskOf(bits);
            c.subnets.push_back({*address & mask, mask});
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return c;
}

ServerSettings& serverSettings() {
    static ServerSettings settings;
    return settings;
}
