// High-dynamic-range spectrum: the pure maths of the HDR window.
//
// Five spectra of one sensor row, taken at exposures spaced by factors of ten,
// minus backgrounds taken at the same exposures, are put on one decibel scale
// (scaled to the shortest exposure) and stitched: the shortest, the middle and
// the longest exposure each contribute where their level is meaningful. The
// stitched curve is then smoothed with a 15-sample quadratic Savitzky-Golay
// filter.
#pragma once

#include <string>
#include <vector>

namespace hdr {

constexpr int kExposures = 5;
// Shutter widths (row times) of the five exposures, shortest first.
constexpr long kShutterWidths[kExposures] = {1, 10, 100, 1000, 10000};
// Floor of the decibel scale.
constexpr double kFloorDb = -80.0;

struct Stitched {
    std::vector<double> final;  // stitched spectrum, dB
    std::vector<double> smooth; // its Savitzky-Golay smoothing, dB
};

// Level in dB of one background-subtracted spectrum scaled to the shortest
// exposure: 10 log10(y - b) - 40 + 10 log10(t0 / tk). Differences below zero
// count as 1e-08; a difference of exactly zero gives minus infinity.
std::vector<double> levelDb(const std::vector<double>& y, const std::vector<double>& b, double t0,
                            double tk);

// Stitches five spectra y (shortest exposure first) with their backgrounds b
// and the exposure times (ms) they were taken with. Throws std::invalid_argument when the
// counts or lengths do not match.
Stitched stitch_hdr(const std::vector<double>& times, const std::vector<std::vector<double>>& y,
                    const std::vector<std::vector<double>>& b);

// Savitzky-Golay smoothing, window 15, quadratic. The sequence is extended by
// seven values at each end (the start mirrored downwards, the end upwards);
// the output has as many samples as the input.
std::vector<double> savitzky_golay(const std::vector<double>& y);

// Everything the HDR data file holds.
struct SaveData {
    std::vector<double> times;          // five exposure times used, ms
    std::vector<double> rawx;           // raw wavelength of each sample
    std::vector<double> unitx;          // the same in the display unit
    std::vector<std::vector<double>> y; // five spectra
    std::vector<std::vector<double>> b; // five backgrounds
    std::vector<double> final;          // stitched, dB
    std::vector<double> smooth;         // smoothed, dB
};

// Empty when the data are complete; otherwise why they cannot be saved.
std::string saveProblem(const SaveData& d);
// The text of the HDR data file: a header line, then one line per sample in
// order of increasing raw wavelength, 13 numbers with six decimals each
// followed by a tab. Call only when saveProblem is empty.
std::string hdrFileText(const SaveData& d);

} // namespace hdr
