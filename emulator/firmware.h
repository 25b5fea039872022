// Firmware version of the emulated instrument and what each version answers.
#pragma once

#include <optional>
#include <string>

namespace orvemu {

struct Firmware {
    int major = 0, minor = 5, patch = 6;

    // Packed number: major, minor, patch in bits 8-11, 4-7, 0-3 (0.5.6 is 86).
    int number() const { return (major & 0xF) << 8 | (minor & 0xF) << 4 | (patch & 0xF); }
    std::string text() const;

    // "get,version" exists from 0.3.0 on; older firmware only knows "get,wmversion".
    bool hasVersionQuery() const { return number() >= 0x30; }
    // Drift coefficients ntco/dtco are stored from 0.3.8 (56) on.
    bool hasDriftCoefficients() const { return number() > 55; }
    // The instrument averages its temperature itself ("tavg") from 0.4.4 (68) on.
    bool hasTempAverage() const { return number() >= 68; }
    // The instrument's own PID ("run", "pid") from 0.5.4 (84) on.
    bool hasPid() const { return number() >= 84; }
};

// Parses "X.Y.Z" (each part 0-15); nothing when malformed.
std::optional<Firmware> parseFirmware(const std::string& text);

} // namespace orvemu
