// The web server's pure parts: the --http option, the metrics exposition,
// the spectrum's axis in each unit, the reading history's bins.
#include "core/webconfig.h"
#include "web/history.h"
#include "web/metrics.h"
#include "web/webjson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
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
    const struct {
        ReadingReason reason;
        bool housekeeping; // the instrument's temperature and pressure stay
    } cases[] = {
        {ReadingReason::no_signal, true},
        {ReadingReason::reference_lost, true},
        {ReadingReason::settling, true},
        {ReadingReason::sensor_fault, true}, // (a faulty sensor's own value: below)
        {ReadingReason::stopped, true},
        // The instrument is not answering: its last temperature is as old as
        // its last reading.
        {ReadingReason::link_lost, false},
    };
    for (const auto& c : cases) {
        web::Snapshot s = goodSnapshot();
        s.state.reason = c.reason;
        const std::string text = web::metricsText(s, 1002.5);
        const std::string token = reasonToken(c.reason);
        EXPECT_EQ(text.find("vekwave_wavelength_vacuum_meters"), std::string::npos) << token;
        EXPECT_EQ(text.find("vekwave_frequency_hertz"), std::string::npos) << token;
        EXPECT_EQ(text.find("vekwave_linewidth_meters"), std::string::npos) << token;
        EXPECT_EQ(text.find("vekwave_uncertainty_meters"), std::string::npos) << token;
        EXPECT_EQ(sample(text, "vekwave_reading_good"), 0.0) << token;
        EXPECT_NE(text.find("vekwave_reading_state{state=\"" + token + "\"} 1\n"),
                  std::string::npos)
            << token;
        if (c.housekeeping) {
            EXPECT_DOUBLE_EQ(sample(text, "vekwave_temperature_celsius"), 22.5) << token;
            EXPECT_DOUBLE_EQ(sample(text, "vekwave_pressure_pascals"), 100125.0) << token;
        } else {
            EXPECT_EQ(text.find("vekwave_temperature_celsius"), std::string::npos) << token;
            EXPECT_EQ(text.find("vekwave_pressure_pascals"), std::string::npos) << token;
        }
        // The reading's age goes on counting.
        EXPECT_DOUBLE_EQ(sample(text, "vekwave_reading_age_seconds"), 2.5) << token;
    }
}

// Every reason token of the vocabulary has its state sample and its count of
// not-good readings, and no value of the enum past the counted ones has a
// token (a reason added after `stopped` would be left out of the counts).
TEST(Metrics, EveryReasonIsLabelled) {
    web::Snapshot s = goodSnapshot();
    for (int i = 1; i < web::kReasonCount; ++i)
        s.bad[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(100 + i);
    const std::string text = web::metricsText(s, 1002.5);
    int tokens = 0;
    for (int i = 0; i < web::kReasonCount + 4; ++i) {
        const std::string token = reasonToken(static_cast<ReadingReason>(i));
        if (i == 0 || i >= web::kReasonCount) {
            EXPECT_EQ(token, "") << "reason " << i << " has a token but no count";
            continue;
        }
        ASSERT_NE(token, "") << "reason " << i;
        ++tokens;
        EXPECT_NE(text.find("vekwave_bad_readings_total{reason=\"" + token + "\"} " +
                            std::to_string(100 + i) + "\n"),
                  std::string::npos)
            << token;
        EXPECT_NE(text.find("vekwave_reading_state{state=\"" + token + "\"} 0\n"),
                  std::string::npos)
            << token;
    }
    EXPECT_NE(text.find("vekwave_bad_readings_total{reason=\"link_lost\"}"), std::string::npos);
    EXPECT_NE(text.find("vekwave_reading_state{state=\"good\"} 1\n"), std::string::npos);
    EXPECT_GE(tokens, 8);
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
    const std::string thz = web::spectrumJson(raw, counts, Unit::thz, air);
    // Independent of the program's conversion: c / (n_air * raw).
    const double n = ntpvac(air);
    const double expected = 299792.458 / (780.0 * n);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(thz, m, std::regex(R"("x":\[([0-9.]+),)"))) << thz;
    EXPECT_NEAR(std::stod(m[1]), expected, 1e-7);
    EXPECT_NE(thz.find("\"y\":[170,4000]"), std::string::npos) << thz;
    EXPECT_NE(thz.find("\"unit\":\"THz\""), std::string::npos);
    // Every unit is named by its token, whatever spelling asked for it.
    const struct {
        Unit unit;
        const char* name;
    } names[] = {{Unit::nm_vac, "\"unit\":\"nm_vac\""},
                 {Unit::nm_air, "\"unit\":\"nm_air\""},
                 {Unit::nm_raw, "\"unit\":\"nm_raw\""},
                 {Unit::thz, "\"unit\":\"THz\""},
                 {Unit::cm1, "\"unit\":\"cm-1\""}};
    for (const auto& c : names)
        EXPECT_NE(web::spectrumJson(raw, counts, c.unit, air).find(c.name), std::string::npos)
            << c.name;
}

// The usable range travels with the spectrum, in its unit, smaller end
// first (a frequency unit turns the ends round); none when unknown.
TEST(SpectrumJson, UsableRangeInTheAskedUnit) {
    AirState air;
    air.nairmin1 = 2.7e-4;
    const std::vector<double> raw{780.0, 780.1};
    const std::vector<double> counts{170, 4000};
    const double n = ntpvac(air);
    std::smatch m;
    const std::regex usable(R"("usable":\[([0-9.]+),([0-9.]+)\])");
    const std::string vac = web::spectrumJson(raw, counts, Unit::nm_vac, air, 769.7893, 792.1258);
    ASSERT_TRUE(std::regex_search(vac, m, usable)) << vac;
    EXPECT_NEAR(std::stod(m[1]), 769.7893 * n, 1e-7);
    EXPECT_NEAR(std::stod(m[2]), 792.1258 * n, 1e-7);
    const std::string thz = web::spectrumJson(raw, counts, Unit::thz, air, 769.7893, 792.1258);
    ASSERT_TRUE(std::regex_search(thz, m, usable)) << thz;
    EXPECT_NEAR(std::stod(m[1]), 299792.458 / (792.1258 * n), 1e-6);
    EXPECT_NEAR(std::stod(m[2]), 299792.458 / (769.7893 * n), 1e-6);
    EXPECT_EQ(web::spectrumJson(raw, counts, Unit::nm_vac, air).find("usable"), std::string::npos);
}

// The query's unit goes through the units table's one parser: every
// spelling it takes, in any case, and nothing else.
TEST(UnitQuery, EverySpellingOfTheTableAndNothingElse) {
    const struct {
        const char* query;
        std::optional<Unit> unit;
    } cases[] = {
        {"", Unit::nm_vac}, // absent: the default
        {"nm_vac", Unit::nm_vac},
        {"vac", Unit::nm_vac},
        {"NM VAC", Unit::nm_vac},
        {"nm air", Unit::nm_air},
        {"Air", Unit::nm_air},
        {"nm_raw", Unit::nm_raw},
        {" raw ", Unit::nm_raw},
        {"THz", Unit::thz},
        {"thz", Unit::thz},
        {"c", Unit::cm1},
        {"CM-1", Unit::cm1},
        {"cm^-1", Unit::cm1},
        {"cm\u207B\u00B9", Unit::cm1},
        {"num", Unit::cm1},
        {"furlongs", std::nullopt},
        {"nm", std::nullopt},
        {"nm vacuum", std::nullopt},
        {"hz", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::unitFromQuery(c.query), c.unit) << "'" << c.query << "'";
    // The refusal names the choices.
    const std::string text = web::unknownUnitText("furlongs");
    EXPECT_NE(text.find("furlongs"), std::string::npos) << text;
    EXPECT_NE(text.find(unitChoices()), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

// The page's words for each reason (web/app.js, WORDS) are the readout's
// (readingstate.cpp): every token, the same words, nothing else.
TEST(PageWords, AreTheReadoutsWordsForEveryReason) {
    std::ifstream in(VEK_SOURCE_DIR "/web/app.js");
    ASSERT_TRUE(in) << "web/app.js";
    std::stringstream text;
    text << in.rdbuf();
    const std::string js = text.str();
    const auto begin = js.find("const WORDS = {");
    ASSERT_NE(begin, std::string::npos);
    const auto end = js.find("};", begin);
    ASSERT_NE(end, std::string::npos);
    const std::string table = js.substr(begin, end - begin);
    std::map<std::string, std::string> page;
    const std::regex entry(R"re(([a-z_]+): "([^"]*)")re");
    for (auto it = std::sregex_iterator(table.begin(), table.end(), entry);
         it != std::sregex_iterator(); ++it)
        page[(*it)[1]] = (*it)[2];
    std::map<std::string, std::string> program;
    for (int i = 1; i < web::kReasonCount; ++i) {
        const auto r = static_cast<ReadingReason>(i);
        program[reasonToken(r)] = reasonWords(r);
    }
    EXPECT_EQ(page, program);
    EXPECT_EQ(page["link_lost"], "instrument not answering");
}

TEST(ReadingHistory, BinsOfTwentyMillisecondsAndOneHour) {
    web::ReadingHistory h;
    // 1000 readings a second for 2 s: 100 bins, each the mean of its readings.
    for (int i = 0; i < 2000; ++i)
        h.add(100.0005 + i * 0.001, i < 1000 ? 1.0 : 3.0);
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

// Recording's state on /metrics and in the page's status: absent or null
// when no record file is asked for, 1/true while written, 0/false with the
// lines lost counted while it cannot be.
TEST(Metrics, RecordingAndTheLinesNotWritten) {
    const struct {
        std::optional<RecordingState> recording;
        double gauge; // NaN: no sample
        double lost;
        const char* status;
    } cases[] = {
        {std::nullopt, std::nan(""), std::nan(""),
         "\"recording\":null,\"record_lines_not_written\":0}"},
        {RecordingState{true, true, 0}, 1.0, 0.0,
         "\"recording\":true,\"record_lines_not_written\":0}"},
        {RecordingState{true, false, 712}, 0.0, 712.0,
         "\"recording\":false,\"record_lines_not_written\":712}"},
    };
    for (const auto& c : cases) {
        web::Snapshot s = goodSnapshot();
        s.recording = c.recording;
        const std::string text = web::metricsText(s, 1002.5);
        const double gauge = sample(text, "vekwave_recording");
        const double lost = sample(text, "vekwave_record_lines_not_written_total");
        if (std::isnan(c.gauge)) {
            EXPECT_TRUE(std::isnan(gauge)) << text;
            EXPECT_TRUE(std::isnan(lost)) << text;
            EXPECT_EQ(text.find("vekwave_recording"), std::string::npos);
        } else {
            EXPECT_EQ(gauge, c.gauge) << text;
            EXPECT_EQ(lost, c.lost) << text;
            EXPECT_NE(text.find("# TYPE vekwave_record_lines_not_written_total counter"),
                      std::string::npos);
        }
        const std::string status = web::statusJson(2.0, 1000.0, 5, 1002.5, c.recording);
        EXPECT_NE(status.find(c.status), std::string::npos) << status;
    }
}
