#include "server/reply.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace wmserver {
namespace {

// printf into a string of whatever length the numbers need (1e300 with six
// decimals is over 300 characters): a reply is never cut short of its line end.
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, again);
    va_end(again);
    return out;
}

// Whole number of a value for "%ld": truncated, NaN as 0, beyond the range of
// long at its ends.
long truncatedLong(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return 9200000000000000000L;
    if (v <= -9.2e18) return -9200000000000000000L;
    return static_cast<long>(v);
}

} // namespace

std::string timeStamp(double t) {
    // A time no clock can show (NaN, infinite, beyond the year 30000) is stamped
    // as the epoch rather than read into a time_t it does not fit.
    if (!(std::fabs(t) < 1e12)) t = 0.0;
    const double whole = std::floor(t);
    const auto secs = static_cast<std::time_t>(whole);
    std::tm local{};
    localtime_r(&secs, &local);
    char hms[32];
    std::strftime(hms, sizeof hms, "%H:%M:%S", &local);
    const int tenths = static_cast<int>(std::floor(10.0 * t) - 10.0 * whole);
    return std::string(hms) + "." + std::to_string(std::clamp(tenths, 0, 9));
}

std::string notGoodReply(ReadingReason reason) {
    // A good reading has no token; it is never answered with this reply, but
    // if asked, the reply still names a reason rather than end in ": ".
    const char* token = reasonToken(reason);
    if (*token == '\0') token = reasonToken(ReadingReason::stopped);
    return std::string("ERR: no valid measurement: ") + token + "\n";
}

std::string valueReply(double t, double value) {
    return "OK: " + timeStamp(t) + format(" %f\n", value);
}

std::string peakReply(const std::vector<double>& y) {
    if (y.empty()) return kErrNoSpectrum;
    const auto top = std::max_element(y.begin(), y.end()); // first of equal maxima
    return format("OK: %ld\t%ld\n", static_cast<long>(top - y.begin()), truncatedLong(*top));
}

std::string spectrumReply(const std::vector<double>& x, const std::vector<double>& y, Unit unit,
                          const AirState& air) {
    const std::size_t n = std::min(x.size(), y.size());
    std::string out = kReplyOk;
    out.reserve(out.size() + n * 20);
    const bool backwards = n > 1 && x[n - 1] < x[0];
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = backwards ? n - 1 - k : k;
        out += format("%.4f\t%.2f\n", valueIn(unit, x[i], air), y[i]);
    }
    return out;
}

std::string helpReply(const std::string& serial, double minlambda, double maxlambda,
                      const std::string& validCommands) {
    const double lo = std::min(minlambda, maxlambda);
    const double hi = std::max(minlambda, maxlambda);
    return "vekwave running wavemeter " + serial + "\n" +
           format("Wavelength range %.1f to %.1fnm, difference %.1fnm\n", lo, hi, hi - lo) +
           validCommands + "\n";
}

std::string exposureReply(double shutter_ms) {
    return format("OK: %.2f\n", shutter_ms);
}

} // namespace wmserver
