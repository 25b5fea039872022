// The device library's line protocol (CRLF-terminated text, "OK"/"ERR:"
// replies) as two roles of the emulator: the PKS reference wavemeter (--pks),
// which answers every command, and the discovery answerer (--discovery), which
// adds the name commands to the ORV instrument. Both sit in front of the
// instrument's own command set (Instrument::setFront).
#pragma once

#include "instrument.h"

#include <optional>
#include <string>

namespace orvemu {

// One line of the library protocol: text and CRLF.
Reply crlfLine(const std::string& text);

// The PKS wavemeter: "info", "version", "DEVNAME", "DEVNAME,\"…\"",
// "MEAS,WL,<unit>" (nm, pm, um, m, THz, GHz, cm-1), anything else "ERR: …".
class PksRole {
public:
    PksRole(Instrument& inst, std::string serial);
    std::optional<Reply> operator()(const std::string& command);

private:
    Instrument& inst_;
    std::string serial_;
    std::string name_ = "Vekonis PKS";
};

// The ORV instrument as discovery finds it: "info" in the library's form with
// the name set by "DEVNAME,\"…\"", "DEVNAME" answering the name.
class DiscoveryRole {
public:
    explicit DiscoveryRole(Instrument& inst);
    std::optional<Reply> operator()(const std::string& command);

private:
    Instrument& inst_;
    std::string name_ = "Vekonis ORV wavemeter";
};

// The wavelength of the laser in a unit the PKS answers, or nothing.
std::optional<double> pksWavelength(double vacnm, const std::string& unit);

} // namespace orvemu
