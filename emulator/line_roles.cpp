/*
 * Answers the CRLF line protocol in front of the instrument's own commands. Each role is a
 * callable that takes a trimmed command and returns a reply, or nothing to let the instrument
 * handle it. PksRole ends in an error reply and so passes nothing on, while DiscoveryRole takes
 * only the info and name commands. Both share the name handling, each with its own name, and read
 * the live instrument through a reference that must outlive them.
 */
#include "line_roles.h"

#include "air_index.h"
#include "textutil.h"

#include <cctype>
#include <cstdio>

namespace orvemu {

namespace {

constexpr double kLightSpeed = 299792458.0; // m/s

std::string upper(std::string s) {
    // The cast matters: std::toupper is undefined for negative char values, which bytes above 127
    // can be.
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The quoted name of "DEVNAME,\"…\"", or nothing when the form is wrong.
std::optional<std::string> quotedName(const std::string& cmd) {
    const auto comma = cmd.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const std::string rest = trim(cmd.substr(comma + 1));
    // The length test stops a lone quote from serving as both ends. A comma inside the quotes is
    // kept, since only the first comma splits the command.
    if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') return std::nullopt;
    return rest.substr(1, rest.size() - 2);
}

// Shared name commands; nothing when the command is not one of them.
std::optional<Reply> nameCommand(const std::string& cmd, std::string& name) {
    // The upper-case copy is used for matching only; the name is cut from cmd and keeps its case.
    // Setting "" is accepted, and DEVNAME then answers "ERR: Not set".
    const std::string u = upper(cmd);
    if (u == "DEVNAME") return name.empty() ? crlfLine("ERR: Not set") : crlfLine(name);
    if (u.rfind("DEVNAME,", 0) == 0) {
        const auto n = quotedName(cmd);
        if (!n) return crlfLine("ERR: Bad name");
        name = *n;
        return crlfLine("OK");
    }
    return std::nullopt;
}

} // namespace

Reply crlfLine(const std::string& text) {
    Reply r;
    r.kind = Reply::Kind::Text;
    r.bytes = text + "\r\n";
    return r;
}

std::optional<double> pksWavelength(double vacnm, const std::string& unit) {
    const double m = vacnm * 1e-9;
    // Units are matched with case: "THz" and "thz" are both listed, but "NM" is unknown. For
    // 780.241209 nm, THz gives about 384.2305 and cm-1 about 12816.55.
    if (unit == "nm") return vacnm;
    if (unit == "pm") return vacnm * 1e3;
    if (unit == "um") return vacnm * 1e-3;
    if (unit == "m") return m;
    if (unit == "THz") return kLightSpeed / m * 1e-12;
    if (unit == "GHz") return kLightSpeed / m * 1e-9;
    if (unit == "cm-1") return 1.0 / (m * 100.0);
    // The wavemeter program's unit words: vacuum and standard-air nm, THz, and
    // "wav" for the wavenumber in cm-1.
    if (unit == "vac") return vacnm;
    // The air conditions are fixed, so this value does not follow the scene's temperature or
    // pressure.
    if (unit == "air") return vacuumToAir(vacnm, AirConditions{1013.25, 20.0, 0.0, 400.0});
    if (unit == "thz") return kLightSpeed / m * 1e-12;
    if (unit == "wav") return 1.0 / (m * 100.0);
    return std::nullopt;
}

PksRole::PksRole(Instrument& inst, std::string serial) : inst_(inst), serial_(std::move(serial)) {}

std::optional<Reply> PksRole::operator()(const std::string& cmd) {
    const std::string u = upper(cmd);
    if (u == "INFO")
        return crlfLine("PKS 7803-PKS-1 1.2.0 " + (name_.empty() ? "" : name_ + " ") + serial_);
    if (u == "VERSION") return crlfLine("OK, UC: 1.2.0, FPGA: 0.3.1");
    if (auto r = nameCommand(cmd, name_)) return r;
    if (u.rfind("MEAS,WL,", 0) == 0) {
        // "MEAS,WL," is eight characters; the unit comes from cmd, not u, because its case counts.
        const std::string unit = trim(cmd.substr(8));
        const auto v = pksWavelength(inst_.sceneState().vacnm, unit);
        if (!v) return crlfLine("ERR: Unknown unit");
        char buf[64];
        // Nine significant digits print 780.241209 in full.
        std::snprintf(buf, sizeof buf, "%.9g", *v);
        return crlfLine(std::string(buf) + " " + unit);
    }
    return crlfLine("ERR: Command not defined");
}

DiscoveryRole::DiscoveryRole(Instrument& inst) : inst_(inst) {}

std::optional<Reply> DiscoveryRole::operator()(const std::string& cmd) {
    if (upper(cmd) == "INFO") {
        // type, code-model-revision, firmware, then name and serial number
        const std::string line = inst_.infoLine();
        std::string head;
        int spaces = 0;
        for (char c : line) {
            // Stops at the third space, keeping for example "ORV-WM 7802-ORV-2 0.5.6" and dropping
            // the fixed description.
            if (c == ' ' && ++spaces == 3) break;
            head += c;
        }
        return crlfLine(head + " " + (name_.empty() ? "" : name_ + " ") +
                        inst_.store().text("serial"));
    }
    return nameCommand(cmd, name_);
}

} // namespace orvemu
