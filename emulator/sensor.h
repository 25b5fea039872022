// The image sensor: field of view, shutter width and gain as the instrument
// holds them, and the pixel values of one exposure of a region.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace orvemu {

constexpr int kSensorWidth = 2592;
constexpr int kSensorHeight = 1944;
constexpr double kDarkLevel = 170.0;
constexpr double kFullScale = 4096.0;
constexpr int kMaxCount = 4095;

struct SensorSettings {
    int rowstart = 1000, colstart = 0, nrows = 1, ncols = 2591;
    long sw = 13;
    int gainD = 0, gainM = 0, gainG = 8;

    // Exposure in ms of the shutter width for this window width (row-time rule).
    double exposureMs() const;
    // Analogue gain of the preset (m, g): (1 + m) * g / 8, so x1 ... x16.
    double gain() const;
    long pixelCount() const { return static_cast<long>(nrows + 1) * (ncols + 1); }
};

// Time to read one row of a window ncols + 1 wide, ms: the sensor's 48 MHz
// pixel clock runs 2 * max(ncols / 2 + 450, 486) clocks per row.
double rowTimeMs(int ncols);

// An elliptical Gaussian light spot: peak in counts above dark.
struct LightSpot {
    double col = 0, row = 0, peak = 0, sigmaCol = 1.5, sigmaRow = 3.0;
};

using Rng = std::mt19937_64;

// Pixel values (row after row) of rows r0..r0+h-1, columns c0..c0+w-1, for the
// given spots, gain factor and noise. Pixels beyond the sensor are dark.
std::vector<std::uint16_t> renderRegion(int r0, int c0, int h, int w,
                                        const std::vector<LightSpot>& spots, double gain, Rng& rng);

// Little-endian bytes of pixel values.
std::string toLittleEndian(const std::vector<std::uint16_t>& px);

} // namespace orvemu
