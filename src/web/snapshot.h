// What the web server shows, as one immutable value: the measurement's thread
// makes it, the server's threads only read it. Plain data, no Qt.
#pragma once

#include "analysis/readingstate.h"
#include "analysis/recordingstate.h"
#include "analysis/units.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace web {

// Every reason, good included: `stopped` is the enum's last value, so the
// counts by reason (and /metrics' labels) cover link_lost and every other.
inline constexpr int kReasonCount = static_cast<int>(ReadingReason::stopped) + 1;

struct Snapshot {
    std::uint64_t version = 0; // counts up with every snapshot made
    double madeAt = 0.0;       // wall-clock seconds when it was made
    std::string readingJson;   // the reading exactly as published on MQTT

    // For /metrics: value samples only while good.
    ReadingState state;
    double readingTime = 0.0; // wall-clock seconds of the reading (0: none yet)
    double nmVac = 0.0;       // vacuum wavelength, nm
    double thz = 0.0;
    double widthPm = 0.0, uncertaintyPm = 0.0;
    double exposureMs = 0.0;
    double temperatureC = 0.0;
    double pressureHpa = 0.0;
    bool temperatureFault = false; // the sensor is implausible: its value is left out
    bool pressureFault = false;
    double measurementRateHz = 0.0;
    std::uint64_t measurements = 0;                // good measurements since start
    std::array<std::uint64_t, kReasonCount> bad{}; // display steps not good, by reason
    std::optional<RecordingState> recording;       // none: no record file asked for
    std::string serial, firmware, version_;

    // The spectrum: raw wavelengths (nm) and counts; the air converts the axis.
    std::shared_ptr<const std::vector<double>> spectrumX, spectrumY;
    std::uint64_t spectrumVersion = 0;
    AirState air;
    // The usable range (raw nm, lo < hi; both 0 when unknown): the range
    // printed at start-up, from the same computation as out_of_range.
    double usableLo = 0.0, usableHi = 0.0;
};

} // namespace web
