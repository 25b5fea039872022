/*
 * Turns window settings into exposure time and gain, and draws noisy pixel counts for a region of
 * the sensor. renderRegion sums the Gaussian spots row by row, then adds dark level and noise and
 * limits the result to the 12-bit range. toLittleEndian packs such pixels into bytes.
 */
#include "sensor.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace orvemu {

namespace {
constexpr double kReadNoise = 2.5;   // counts at gain x1
constexpr double kCountsPerE = 0.25; // conversion gain at x1
constexpr double kSpotReach = 8.0;   // spots are drawn out to this many sigma
constexpr double kClocksPerMs = 48000.0;
constexpr double kShutterOffsetMs = 0.00883; // the shutter closes this much before a row ends
} // namespace

double rowTimeMs(int ncols) {
    // The minimum of 486 applies below ncols = 72. For ncols = 2591 a row takes 2 * 1745.5 /
    // 48000, about 0.0727 ms.
    return 2.0 * std::max(ncols / 2.0 + 450.0, 486.0) / kClocksPerMs;
}

double SensorSettings::exposureMs() const {
    // Width 13 at ncols = 2591 gives about 0.937 ms; the lower limit keeps width 0 from going
    // negative.
    return std::max(0.0, static_cast<double>(sw) * rowTimeMs(ncols) - kShutterOffsetMs);
}

double SensorSettings::gain() const {
    return std::max(1, gainM + 1) * std::max(1, gainG) / 8.0;
}

// Spot peaks must already include the gain, which affects only the noise here. Both sigmas must be
// nonzero, as they are divisors.
std::vector<std::uint16_t> renderRegion(int r0, int c0, int h, int w,
                                        const std::vector<LightSpot>& spots, double gain,
                                        Rng& rng) {
    std::vector<std::uint16_t> out(static_cast<std::size_t>(std::max(0, h)) * std::max(0, w));
    std::vector<double> signal(static_cast<std::size_t>(std::max(0, w)));
    std::normal_distribution<double> normal(0.0, 1.0);
    for (int i = 0; i < h; ++i) {
        const int r = r0 + i;
        std::fill(signal.begin(), signal.end(), 0.0);
        const bool onSensor = r >= 0 && r < kSensorHeight;
        if (onSensor) {
            for (const auto& s : spots) {
                const double dy = (r - s.row) / s.sigmaRow;
                if (std::fabs(dy) > kSpotReach || s.peak <= 0.0) continue;
                const double fy = s.peak * std::exp(-0.5 * dy * dy);
                // Clipping to the window as well as to the sensor keeps c - c0 a valid index into
                // signal.
                const int lo =
                    std::max(c0, static_cast<int>(std::floor(s.col - kSpotReach * s.sigmaCol)));
                const int hi =
                    std::min({c0 + w - 1, kSensorWidth - 1,
                              static_cast<int>(std::ceil(s.col + kSpotReach * s.sigmaCol))});
                for (int c = std::max(lo, 0); c <= hi; ++c) {
                    const double dx = (c - s.col) / s.sigmaCol;
                    signal[c - c0] += fy * std::exp(-0.5 * dx * dx);
                }
            }
        }
        for (int j = 0; j < w; ++j) {
            const double sig = signal[j];
            // Read noise and light-dependent shot noise add as variances: at gain 1, 2400 counts
            // give sqrt(6.25 + 600), about 24.6, against 2.5 in the dark.
            const double sd = std::sqrt(kReadNoise * kReadNoise + sig * kCountsPerE * gain);
            const double v = std::round(kDarkLevel + sig + sd * normal(rng));
            out[static_cast<std::size_t>(i) * w + j] =
                static_cast<std::uint16_t>(std::clamp(v, 0.0, static_cast<double>(kMaxCount)));
        }
    }
    return out;
}

std::string toLittleEndian(const std::vector<std::uint16_t>& px) {
    std::string bytes(px.size() * 2, '\0');
    for (std::size_t i = 0; i < px.size(); ++i) {
        // Shifts and masks fix the byte order whatever the host's: 0x0123 becomes 23 01.
        bytes[2 * i] = static_cast<char>(px[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(px[i] >> 8);
    }
    return bytes;
}

} // namespace orvemu
