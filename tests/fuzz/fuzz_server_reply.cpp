// The measurement server's reply formatter on any values: every reply is whole
// text lines, each ended by one line feed, whatever the numbers are (NaN,
// infinities, 1e300 and the like included).
#include "fuzz_check.h"
#include "server/reply.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The empty test comes first because back() on an empty string is undefined.
bool endsWithLineFeed(const std::string& s) {
    return !s.empty() && s.back() == '\n';
}

// Counts line feeds, not pieces of text: "a\nb" gives 1. Only together with endsWithLineFeed does
// a count of 1 mean exactly one whole line.
std::size_t lines(const std::string& s) {
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // Both ends of the range are included, so the unit table must hold at least five entries.
    const Unit unit = unitTable()[in.ConsumeIntegralInRange<std::size_t>(0, 4)].unit;
    AirState air;
    air.nairmin1 = in.ConsumeFloatingPoint<double>();
    air.press = in.ConsumeFloatingPoint<double>();
    air.temp = in.ConsumeFloatingPoint<double>();
    const double t = in.ConsumeFloatingPoint<double>();
    const double value = in.ConsumeFloatingPoint<double>();

    const std::string v = wmserver::valueReply(t, value);
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    FUZZ_CHECK(v.rfind("OK: ", 0) == 0 && endsWithLineFeed(v) && lines(v) == 1);
    const std::string e = wmserver::exposureReply(value);
    FUZZ_CHECK(e.rfind("OK: ", 0) == 0 && endsWithLineFeed(e) && lines(e) == 1);
    (void)widthIn(unit, t, value, air);

    std::vector<double> x, y;
    const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 64);
    // Short input ends the loop before n samples; x and y still grow in pairs and stay equally
    // long.
    for (std::size_t i = 0; i < n && in.remaining_bytes() > 0; ++i) {
        x.push_back(in.ConsumeFloatingPoint<double>());
        y.push_back(in.ConsumeFloatingPoint<double>());
    }
    const std::string p = wmserver::peakReply(y);
    FUZZ_CHECK(endsWithLineFeed(p) && lines(p) == 1);
    // y is empty when n is 0 or the input has run out, and then an error line is due.
    FUZZ_CHECK(y.empty() ? p.rfind("ERR: ", 0) == 0 : p.rfind("OK: ", 0) == 0);
    const std::string s = wmserver::spectrumReply(x, y, unit, air);
    // One "OK:" line plus one per sample: 3 samples give 4 line feeds, none gives 1.
    FUZZ_CHECK(s.rfind("OK:\n", 0) == 0 && endsWithLineFeed(s) && lines(s) == x.size() + 1);

    const std::string serial = in.ConsumeRandomLengthString(32);
    const std::string h = wmserver::helpReply(serial, t, value, "Valid commands: wave");
    // The random serial may hold line feeds itself, so they are added to the reply's own three:
    // "a\nb" makes 4.
    FUZZ_CHECK(endsWithLineFeed(h) && lines(h) == 3 + lines(serial));
    return 0;
}
