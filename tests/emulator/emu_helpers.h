// Small helpers shared by the emulator tests.
#pragma once

#include "instrument.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace emutest {

inline std::vector<std::uint16_t> decodePixels(const std::string& bytes) {
    std::vector<std::uint16_t> v(bytes.size() / 2);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                          static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return v;
}

// An instrument on the virtual clock with the slow wanders switched off.
inline orvemu::InstrumentConfig quietConfig() {
    orvemu::InstrumentConfig c;
    c.seed = 7;
    c.scene.tempWander = 0.0;
    c.scene.pressWander = 0.0;
    c.scene.laserDriftPm = 0.0;
    c.scene.tempBase = 21.5; // the factory calibration temperature: no drift
    return c;
}

// Sub-pixel position of the largest value by a log-parabola through it and
// its neighbours, after removing the dark level.
inline double peakPosition(const std::vector<double>& v, double dark) {
    std::size_t k = 1;
    for (std::size_t i = 1; i + 1 < v.size(); ++i)
        if (v[i] > v[k]) k = i;
    const double a = std::log(std::max(1e-3, v[k - 1] - dark));
    const double b = std::log(std::max(1e-3, v[k] - dark));
    const double c = std::log(std::max(1e-3, v[k + 1] - dark));
    return static_cast<double>(k) + 0.5 * (a - c) / (a - 2 * b + c);
}

} // namespace emutest
