// The instrument's own measurement: it exposes small patches around the laser
// and reference spots itself (its own exposure, peaks near 60 % of full
// scale), locates each by a log-parabola through the column sums, corrects the
// line for the reference shift and the stored drift coefficient, and converts
// with its stored calibration scal. Units other than raw come from its own
// air index (Ciddor) at its pressure and temperature readings, for the dry
// air of its sealed housing.
#include "instrument.h"

#include "air_index.h"
#include "dispersion.h"

#include <algorithm>
#include <cmath>

namespace orvemu {

namespace {
constexpr double kOwnPeak = 2400.0;
constexpr double kFullPower = 0.05; // weaker light gives the own reading less signal
constexpr int kHalfCols = 6, kHalfRows = 5;
constexpr double kLightSpeed = 299792.458; // nm THz
constexpr double kHousingCo2 = 400.0;      // ppm

double finiteOr(double v, double fallback) {
    return std::isfinite(v) ? v : fallback;
}
} // namespace

double Instrument::spotCentroid(double col, double row, double sigmaCol, double power) {
    const int c0 = static_cast<int>(std::lround(col)) - kHalfCols;
    const int r0 = static_cast<int>(std::lround(row)) - kHalfRows;
    const int w = 2 * kHalfCols + 1, h = 2 * kHalfRows + 1;
    const auto px = renderRegion(
        r0, c0, h, w,
        {LightSpot{col, row, kOwnPeak * std::min(1.0, power / kFullPower), sigmaCol, 3.0}}, 1.0,
        rng_);
    std::vector<double> sums(w, 0.0);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            sums[j] += px[static_cast<std::size_t>(i) * w + j] - kDarkLevel;
    const int k = static_cast<int>(std::max_element(sums.begin(), sums.end()) - sums.begin());
    if (k > 0 && k < w - 1 && sums[k - 1] > 0 && sums[k] > 0 && sums[k + 1] > 0) {
        const double a = std::log(sums[k - 1]), b = std::log(sums[k]), c = std::log(sums[k + 1]);
        const double d = a - 2 * b + c;
        if (d < 0) return c0 + k + 0.5 * (a - c) / d;
    }
    double s = 0, sx = 0;
    for (int j = 0; j < w; ++j) {
        s += std::max(0.0, sums[j]);
        sx += std::max(0.0, sums[j]) * (c0 + j);
    }
    return s > 0 ? sx / s : col;
}

double Instrument::ownColumn() {
    const SceneState st = sceneState();
    double col = spotCentroid(st.lineCol, st.lineRow, 1.5, scene_.settings().power);
    const double temp = readTemperature(0);
    const double ctemp = finiteOr(store_.real("ctemp"), 20.0);
    if (revision() > 1) {
        const double ref = spotCentroid(st.refCol, st.refRow, 2.0, scene_.settings().refPower);
        col += finiteOr(store_.real("rcol"), ref) - ref;
        col += finiteOr(store_.real("dtco"), 0.0) * (temp - ctemp);
    } else {
        col += finiteOr(store_.real("ntco"), 0.0) * (temp - ctemp);
    }
    return col;
}

double Instrument::ownRaw() {
    return polynomial(store_.reals("scal"), ownColumn());
}

std::optional<double> Instrument::ownReading(const std::string& unit) {
    if (unit == "col") return ownColumn();
    const double raw = ownRaw();
    if (unit == "raw") return raw;
    const double vac =
        airToVacuum(raw, AirConditions{readPressure(), readTemperature(0), 0.0, kHousingCo2});
    if (unit == "vac") return vac;
    if (unit == "air") return vacuumToAir(vac, AirConditions{1013.25, 20.0, 0.0, kHousingCo2});
    if (unit == "thz") return kLightSpeed / vac;
    if (unit == "num") return 1e7 / vac;
    return std::nullopt;
}

} // namespace orvemu
