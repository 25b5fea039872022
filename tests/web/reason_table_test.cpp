// One table for every reason a reading can be not good: each consumer words
// it from the one vocabulary (analysis/readingstate.cpp). A reason added to
// the enum without its place in every consumer fails here: the server's ERR
// reply, the JSON "reason", the readout's words, the /metrics state label
// and count, the page's words and the Python client's exception class.
#include "analysis/reading.h"
#include "analysis/readingstate.h"
#include "measure/readout.h"
#include "publish/readingjson.h"
#include "server/reply.h"
#include "web/metrics.h"
#include "web/snapshot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string fileText(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(ReasonTable, EveryConsumerNamesEveryReason) {
    const std::string python = fileText(VEK_SOURCE_DIR "/python/vekwave/errors.py");
    const std::string js = fileText(VEK_SOURCE_DIR "/web/app.js");
    const std::string protocol = fileText(VEK_SOURCE_DIR "/docs/protocol.md");
    ASSERT_FALSE(python.empty());
    ASSERT_FALSE(js.empty());
    std::set<std::string> tokens;
    for (int i = 1; i < web::kReasonCount; ++i) {
        const auto reason = static_cast<ReadingReason>(i);
        const std::string token = reasonToken(reason);
        SCOPED_TRACE(token);
        ASSERT_FALSE(token.empty());
        EXPECT_TRUE(tokens.insert(token).second) << "token used twice";
        EXPECT_EQ(reasonFromToken(token), reason);
        const std::string words = reasonWords(reason);
        EXPECT_FALSE(words.empty());

        // The measurement server.
        EXPECT_EQ(wmserver::notGoodReply(reason), "ERR: no valid measurement: " + token + "\n");
        // The JSON of MQTT and the page.
        Reading r;
        r.reason = reason;
        const std::string json = publish::readingJson(r);
        EXPECT_NE(json.find("\"good\":false,\"reason\":\"" + token + "\""), std::string::npos)
            << json;
        // The readout.
        EXPECT_EQ(notGoodTitle(r), " \u2014 " + words);
        // /metrics: the state gauge and the count of not-good readings.
        web::Snapshot s;
        s.state.reason = reason;
        s.bad[static_cast<std::size_t>(i)] = 7;
        const std::string metrics = web::metricsText(s, 0.0);
        EXPECT_NE(metrics.find("vekwave_reading_state{state=\"" + token + "\"} 1\n"),
                  std::string::npos);
        EXPECT_NE(metrics.find("vekwave_bad_readings_total{reason=\"" + token + "\"} 7\n"),
                  std::string::npos);
        // The page's words.
        EXPECT_NE(js.find(token + ": \"" + words + "\""), std::string::npos);
        // The Python client: an exception class for the token, in its table.
        const std::regex cls("class (\\w+)\\(NoValidMeasurementError\\):[\\s\\S]*?reason = \"" +
                             token + "\"");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(python, m, cls)) << "no exception class";
        EXPECT_NE(python.find("        " + m[1].str() + ",\n"), std::string::npos)
            << m[1].str() << " missing from the table of classes";
        // The protocol's documentation.
        EXPECT_NE(protocol.find("`" + token + "`"), std::string::npos);
    }
}

// A sensor fault names its sensor wherever a consumer words it.
TEST(ReasonTable, ASensorFaultNamesTheSensor) {
    const struct {
        bool temp, press;
        const char* words;
        const char* tempMetric;
        const char* pressMetric;
    } cases[] = {
        {true, false, "temperature sensor fault", "1", "0"},
        {false, true, "pressure sensor fault", "0", "1"},
        {true, true, "temperature and pressure sensor fault", "1", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        Reading r;
        r.reason = ReadingReason::sensor_fault;
        r.temperatureFault = c.temp;
        r.pressureFault = c.press;
        r.temperatureC = 21.5;
        r.pressureHpa = 1001.0;
        EXPECT_EQ(notGoodWords(r), c.words);
        EXPECT_EQ(notGoodTitle(r), std::string(" \u2014 ") + c.words);
        const std::string json = publish::readingJson(r);
        EXPECT_NE(json.find(std::string("\"sensor_fault\":{\"temperature\":") +
                            (c.temp ? "true" : "false") +
                            ",\"pressure\":" + (c.press ? "true" : "false") + "}"),
                  std::string::npos)
            << json;
        // The faulty sensor's value is null, never its last plausible one.
        EXPECT_EQ(json.find(c.temp ? "\"temperature_C\":null" : "\"temperature_C\":21.5") ==
                      std::string::npos,
                  false)
            << json;
        EXPECT_EQ(json.find(c.press ? "\"pressure_hPa\":null" : "\"pressure_hPa\":1001") ==
                      std::string::npos,
                  false)
            << json;
        web::Snapshot s;
        s.state.reason = ReadingReason::sensor_fault;
        s.temperatureFault = c.temp;
        s.pressureFault = c.press;
        s.temperatureC = 21.5;
        s.pressureHpa = 1001.0;
        const std::string m = web::metricsText(s, 0.0);
        EXPECT_NE(m.find(std::string("vekwave_sensor_fault{sensor=\"temperature\"} ") +
                         c.tempMetric + "\n"),
                  std::string::npos)
            << m;
        EXPECT_NE(m.find(std::string("vekwave_sensor_fault{sensor=\"pressure\"} ") + c.pressMetric +
                         "\n"),
                  std::string::npos)
            << m;
        EXPECT_EQ(m.find("vekwave_temperature_celsius ") == std::string::npos, c.temp) << m;
        EXPECT_EQ(m.find("vekwave_pressure_pascals ") == std::string::npos, c.press) << m;
    }
}
