// The web server's pure parts: the --http option, the metrics exposition,
// the spectrum's axis in each unit, the reading history's bins.
#include "core/webconfig.h"
#include "web/history.h"
#include "web/metrics.h"
#include "web/webjson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>

namespace {

TEST(HttpOption, PortAndAddress) {
    const struct {
        const char* text;
        bool ok;
        const char* address;
        int port;
    } cases[] = {
        {"8080", true, "127.0.0.1", 8080},
        {"0.0.0.0:80", true, "0.0.0.0", 80},
        {"192.0.2.7:65535", true, "192.0.2.7", 65535},
        {"[::1]:8080", true, "::1", 8080},
        {"::1:8080", false, "", 0}, // an IPv6 address needs its brackets
        {"0", false, "", 0},
        {"65536", false, "", 0},
        {":8080", false, "", 0},
        {"host:", false, "", 0},
        {"8080x", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto& c : cases) {
        const auto w = parseHttpOption(c.text);
        EXPECT_EQ(w.has_value(), c.ok) << c.text;
        if (w && c.ok) {
            EXPECT_EQ(w->address, c.address) << c.text;
            EXPECT_EQ(w->port, c.port) << c.text;
        }
    }
}

web::Snapshot goodSnapshot() {
    web::Snapshot s;
    s.state.reason = ReadingReason::good;
    s.readingTime = 1000.0;
    s.nmVac = 780.241209;
    s.thz = 384.2304844685;
    s.widthPm = 1.25;
    s.uncertaintyPm = 0.01;
    s.exposureMs = 2.5;
    s.temperatureC = 22.5;
    s.pressureHpa = 1001.25;
    s.measurements = 1234;
    s.bad[static_cast<int>(ReadingReason::no_signal)] = 7;
    s.serial = "W2001101140601";
    s.firmware = "0.5.6";
    s.version_ = "1.5.5";
    return s;
}

// The value of the one sample `name` (no labels), or NaN when absent.
double sample(const std::string& text, const std::string& name) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + " ", 0) == 0) return std::stod(line.substr(name.size() + 1));
    return std::nan("");
}

TEST(Metrics, GoodReadingInBaseUnitsAtRoundTripPrecision) {
    const std::string text = web::metricsText(goodSnapshot(), 1002.5);
    EXPECT_DOUBLE_EQ(sample(text, "vekwave_wavelength_vacuum_meters"), 780.241209 * 1e-9);
    EXPECT_DOUBLE_EQ(sample(text, "vekwave_frequency_hertz"), 384.2304844685e12);
    EXPECT_DOUBLE_EQ(sample(text, "vekwave_exposure_seconds"), 0.0025);
    EXPECT_DOUBLE_EQ(sample(text, "vekwave_pressure_pascals"), 100125.0);
    EXPECT_DOUBLE_EQ(sample(text, "vekwave_temperature_celsius"), 22.5);
    EXPECT_DOUBLE_EQ(sample(text, "vekwave_reading_age_seconds"), 2.5);
    EXPECT_EQ(sample(text, "vekwave_reading_good"), 1.0);
    EXPECT_EQ(sample(text, "vekwave_measurements_total"), 1234.0);
    EXPECT_NE(text.find("vekwave_bad_readings_total{reason=\"no_signal\"} 7\n"), std::string::npos);
    EXPECT_NE(text.find("vekwave_info{serial=\"W2001101140601\",firmware=\"0.5.6\","
                        "version=\"1.5.5\"} 1\n"),
              std::string::npos);
    // Every sample line belongs to a family announced with HELP and TYPE.
    std::istringstream in(text);
    std::string line, family;
    const std::regex sampleLine(R"(([a-z_]+)(\{[^}]*\})? [-+0-9.eEInfNa]+)");
    while (std::getline(in, line)) {
        if (line.rfind("# TYPE ", 0) == 0) family = line.substr(7, line.find(' ', 7) - 7);
        if (line[0] == '#') continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, sampleLine)) << line;
        EXPECT_EQ(m[1].str(), family) << line;
    }
}

TEST(Metrics, NotGoodLeavesTheValuesOut) {
    for (const auto reason : {ReadingReason::no_signal, ReadingReason::reference_lost,
                              ReadingReason::settling, ReadingReason::stopped}) {
        web::Snapshot s = goodSnapshot();
        s.state.reason = reason;
        const std::string text = web::metricsText(s, 1002.5);
        EXPECT_EQ(text.find("vekwave_wavelength_vacuum_meters"), std::string::npos);
        EXPECT_EQ(text.find("vekwave_frequency_hertz"), std::string::npos);
        EXPECT_EQ(text.find("vekwave_linewidth_meters"), std::string::npos);
        EXPECT_EQ(sample(text, "vekwave_reading_good"), 0.0);
        EXPECT_NE(text.find(std::string("vekwave_reading_state{state=\"") + reasonToken(reason) +
                            "\"} 1\n"),
                  std::string::npos);
        // The instrument's housekeeping stays: it is not a stale reading.
        EXPECT_DOUBLE_EQ(sample(text, "vekwave_temperature_celsius"), 22.5);
    }
}

TEST(Metrics, LabelValuesAreEscaped) {
    web::Snapshot s = goodSnapshot();
    s.serial = "a\"b\\c\nd";
    const std::string text = web::metricsText(s, 1000.0);
    EXPECT_NE(text.find("serial=\"a\\\"b\\\\c\\nd\""), std::string::npos) << text;
}

TEST(SpectrumJson, AxisInTheAskedUnit) {
    AirState air;
    air.nairmin1 = 2.7e-4;
    const std::vector<double> raw{780.0, 780.1};
    const std::vector<double> counts{170, 4000};
    const std::string thz = web::spectrumJson(raw, counts, kUnitTHz, air);
    // Independent of the program's conversion: c / (n_air * raw).
    const double n = ntpvac(air);
    const double expected = 299792.458 / (780.0 * n);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(thz, m, std::regex(R"("x":\[([0-9.]+),)"))) << thz;
    EXPECT_NEAR(std::stod(m[1]), expected, 1e-7);
    EXPECT_NE(thz.find("\"y\":[170,4000]"), std::string::npos) << thz;
    EXPECT_NE(thz.find("\"unit\":\"THz\""), std::string::npos);
    EXPECT_NE(web::spectrumJson(raw, counts, kUnitNum, air).find("\"unit\":\"cm-1\""),
              std::string::npos);
    EXPECT_EQ(web::unitFromQuery("thz"), kUnitTHz);
    EXPECT_EQ(web::unitFromQuery("nm air"), kUnitAir);
    EXPECT_EQ(web::unitFromQuery("cm-1"), kUnitNum);
    EXPECT_EQ(web::unitFromQuery("furlongs"), "");
}

TEST(ReadingHistory, BinsOfTwentyMillisecondsAndOneHour) {
    web::ReadingHistory h;
    // 1000 readings a second for 2 s: 100 bins, each the mean of its readings.
    for (int i = 0; i < 2000; ++i) h.add(100.0005 + i * 0.001, i < 1000 ? 1.0 : 3.0);
    h.add(200.0, 5.0); // closes the last bin
    const auto bins = h.since(0.0);
    ASSERT_EQ(bins.size(), 100u);
    EXPECT_DOUBLE_EQ(bins.front().second, 1.0);
    EXPECT_DOUBLE_EQ(bins.back().second, 3.0);
    EXPECT_EQ(h.since(101.0).size(), 50u);
    // An hour later the old bins are gone.
    h.add(100.0 + 3600.0 + 10.0, 1.0);
    h.add(100.0 + 3600.0 + 20.0, 1.0);
    EXPECT_LE(h.since(0.0).front().first, 200.0 + 1e-9);
    EXPECT_GE(h.since(0.0).front().first, 200.0 - 1e-9);
}

} // namespace
