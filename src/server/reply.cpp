#include "server/reply.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace wmserver {
namespace {

std::string format(const char* fmt, double a, double b) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

} // namespace

std::string timeStamp(double t) {
    const double whole = std::floor(t);
    const auto secs = static_cast<std::time_t>(whole);
    std::tm local{};
    localtime_r(&secs, &local);
    char hms[32];
    std::strftime(hms, sizeof hms, "%H:%M:%S", &local);
    const int tenths = static_cast<int>(std::floor(10.0 * t) - 10.0 * whole);
    return std::string(hms) + "." + std::to_string(std::clamp(tenths, 0, 9));
}

std::string valueReply(double t, double value) {
    char buf[128];
    std::snprintf(buf, sizeof buf, " %f\n", value);
    return "OK: " + timeStamp(t) + buf;
}

double waveInUnit(double raw, const std::string& unit, const AirState& air) {
    return RawToUnits(raw, unit, air);
}

double widthInUnit(double raw, double width_pm, const std::string& unit, const AirState& air) {
    if (unit == kUnitVac) return width_pm * ntpvac(air);
    if (unit == kUnitAir) return width_pm * ntpvac(air) / ntpair(air);
    if (unit == kUnitTHz) return std::fabs(dRawTodTHz(raw, width_pm * 1e-3, air));
    if (isWavenumberUnit(unit)) return std::fabs(dRawTodNum(raw, width_pm * 1e-3, air));
    return width_pm;
}

std::string peakReply(const std::vector<double>& y) {
    if (y.empty()) return kErrNoSpectrum;
    const auto top = std::max_element(y.begin(), y.end()); // first of equal maxima
    char buf[64];
    std::snprintf(buf, sizeof buf, "OK: %ld\t%ld\n", static_cast<long>(top - y.begin()),
                  static_cast<long>(*top));
    return buf;
}

std::string spectrumReply(const std::vector<double>& x, const std::vector<double>& y,
                          const std::string& unit, const AirState& air) {
    const std::size_t n = std::min(x.size(), y.size());
    std::string out = kReplyOk;
    out.reserve(out.size() + n * 20);
    const bool backwards = n > 1 && x[n - 1] < x[0];
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = backwards ? n - 1 - k : k;
        out += format("%.4f\t%.2f\n", waveInUnit(x[i], unit, air), y[i]);
    }
    return out;
}

std::string helpReply(const std::string& serial, double minlambda, double maxlambda) {
    const double lo = std::min(minlambda, maxlambda);
    const double hi = std::max(minlambda, maxlambda);
    char range[160];
    std::snprintf(range, sizeof range, "Wavelength range %.1f to %.1fnm, difference %.1fnm\n", lo,
                  hi, hi - lo);
    return "vekwave running wavemeter " + serial + "\n" + range +
           "Valid commands: start, stop, wave, spectrum, exposure, peak, fast, twod, drift, close, "
           "die, kill\n";
}

std::string exposureReply(double shutter_ms) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "OK: %.2f\n", shutter_ms);
    return buf;
}

} // namespace wmserver
