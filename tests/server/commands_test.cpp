#include "server/commands.h"

#include "analysis/readingjson.h"
#include "core/wmv.h"
#include "fake_handlers.h"
#include "scoped_tz.h"
#include "server/access.h"
#include "server/commandtable.h"
#include "server/reply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>

using namespace wmserver;
using Action = Outcome::Action;

namespace {

// 2020-01-01 14:03:27.46 UTC
constexpr double kT = 1577836800.0 + 14 * 3600 + 3 * 60 + 27.46;

class CommandsTest : public ::testing::Test {
protected:
    CommandsTest() : h(wmv) {
        wmv.nairmin1 = nsmin1(780.0);
        wmv.press = 1000.0;
        wmv.t1longav = 20.0;
    }
    // On the measurement thread (the MQTT publisher's and the handed-over way).
    Outcome run(const std::string& bytes) { return handleRequest(parseRequest(bytes), wmv, h); }
    // On the server's thread: from the bus and a copy of the state record.
    Outcome read(const std::string& bytes) {
        ReadContext ctx = readContextOf(wmv);
        ctx.reading = h.readings.latest();
        ctx.displayReading = h.readings.latestDisplay();
        ctx.spectrum = h.readings.latestSpectrum();
        return answerRead(parseRequest(bytes), ctx);
    }
    // A good reading made at time t, published.
    void measured(double raw, double t = kT) {
        wmv.wavelength = raw;
        wmv.last_good_time = t;
        wmv.looptime = wmv.steptime = t;
        wmv.reading_reason = ReadingReason::good;
        wmv.peakwidth = 1.0;
        wmv.uncert = 0.25;
        h.publish();
    }
    // A step at time t that judged its reading not good, published.
    void judged(ReadingReason reason, double t) {
        wmv.looptime = wmv.steptime = t;
        wmv.reading_reason = reason;
        h.publish();
    }

    ScopedTimeZone zone_{"UTC"};
    Wmv wmv;
    FakeHandlers h;
};

TEST_F(CommandsTest, UnknownCommandsAreInvalid) {
    for (const char* bytes : {"", "\n", "wavelength\n", "wave\nwave\n", "help me\n"}) {
        for (const Outcome& o : {run(bytes), read(bytes)}) {
            EXPECT_TRUE(o.invalid) << bytes;
            EXPECT_EQ(o.action, Action::Reply);
            EXPECT_EQ(o.reply, kErrInvalidCommand);
        }
    }
    EXPECT_TRUE(h.calls.empty());
}

TEST_F(CommandsTest, LastBeforeAnyMeasurementIsAnError) {
    EXPECT_EQ(read("last\n").reply, kErrNoMeasurement); // nothing published yet
    // steps ran and found nothing: still the exact reply of "nothing yet"
    judged(ReadingReason::no_signal, kT);
    EXPECT_EQ(read("last\n").reply, "ERR: no valid measurement\n");
    EXPECT_EQ(run("last\n").reply, "ERR: no valid measurement\n");
    EXPECT_TRUE(h.calls.empty());
}

// Every value command answers a reading that is not good with the reason,
// never with a number: a peer acts on no stale or wrong value. The server's
// thread and the measurement thread answer alike.
TEST_F(CommandsTest, ValueCommandsAnswerOnlyAGoodReading) {
    const struct {
        ReadingReason reason;
        const char* reply;
    } cases[] = {
        {ReadingReason::no_signal, "ERR: no valid measurement: no_signal\n"},
        {ReadingReason::low_signal, "ERR: no valid measurement: low_signal\n"},
        {ReadingReason::saturated, "ERR: no valid measurement: saturated\n"},
        {ReadingReason::out_of_range, "ERR: no valid measurement: out_of_range\n"},
        {ReadingReason::reference_lost, "ERR: no valid measurement: reference_lost\n"},
        {ReadingReason::sensor_fault, "ERR: no valid measurement: sensor_fault\n"},
        {ReadingReason::settling, "ERR: no valid measurement: settling\n"},
        {ReadingReason::link_lost, "ERR: no valid measurement: link_lost\n"},
        {ReadingReason::stopped, "ERR: no valid measurement: stopped\n"},
    };
    wmv.acquire = true; // running: wave, width and uncert report the latest step
    wmv.units = "nm raw";
    for (const auto& c : cases) {
        measured(780.0);            // a good reading before ...
        judged(c.reason, kT + 0.2); // ... and a step that is not good
        for (const char* cmd : {"last\n", "wave\n", "width\n", "uncert\n", "wave,THz\n"}) {
            const std::string r = read(cmd).reply;
            EXPECT_EQ(r, c.reply) << cmd;
            EXPECT_EQ(run(cmd).reply, r) << cmd;
            // A peer that matches the start of the old reply still sees an error.
            EXPECT_EQ(r.rfind("ERR: no valid measurement", 0), 0u) << cmd;
        }
    }
    measured(780.0);
    EXPECT_EQ(read("last\n").reply, "OK: 14:03:27.4 780.000000\n");
    EXPECT_EQ(read("wave\n").reply, "OK: 14:03:27.4 780.000000\n");
    EXPECT_EQ(read("width\n").reply, "OK: 14:03:27.4 1.000000\n");
    EXPECT_EQ(read("uncert\n").reply, "OK: 14:03:27.4 0.250000\n");
    EXPECT_EQ(run("uncert\n").reply, "OK: 14:03:27.4 0.250000\n");
    EXPECT_TRUE(h.calls.empty());
}

// No staleness rule of the server's own: when readings stop coming, the
// bus's watchdog says so and the value commands answer its reason.
TEST_F(CommandsTest, AReadingTheWatchdogJudgedIsAnsweredWithItsReason) {
    std::int64_t monoNs = 1'000'000'000;
    h.readings.setClocks([&] { return monoNs; }, [] { return kT + 5.0; });
    h.readings.setFreshLimit(1.0);
    wmv.units = "nm raw";
    for (const bool acquiring : {true, false}) {
        wmv.acquire = acquiring;
        measured(780.0);
        EXPECT_EQ(read("wave\n").reply, "OK: 14:03:27.4 780.000000\n");
        monoNs += 900'000'000;
        EXPECT_FALSE(h.readings.checkStale(monoNs));
        EXPECT_EQ(read("last\n").reply, "OK: 14:03:27.4 780.000000\n");
        monoNs += 200'000'000;
        ASSERT_TRUE(h.readings.checkStale(monoNs));
        EXPECT_EQ(read("last\n").reply, acquiring ? "ERR: no valid measurement: link_lost\n"
                                                  : "ERR: no valid measurement: stopped\n");
        EXPECT_EQ(read("width,THz\n").reply, read("last\n").reply);
    }
}

// `reading`: the latest display step's whole reading, the JSON MQTT and the
// web page give, with its display count; a step between display steps does
// not replace it, the watchdog's verdict does. Both ways of asking agree.
TEST_F(CommandsTest, ReadingAnswersTheLatestDisplayReadingAsItsJson) {
    std::int64_t monoNs = 1'000'000'000;
    h.readings.setClocks([&] { return monoNs; }, [] { return kT + 5.0; });
    h.readings.setFreshLimit(1.0);
    wmv.acquire = true;
    EXPECT_EQ(read("reading\n").reply, kErrNoMeasurement);

    measured(780.0);
    const auto shown = h.readings.latestDisplay();
    ASSERT_TRUE(shown);
    const std::string first = read("reading\n").reply;
    EXPECT_EQ(first, "OK: " + readingJson(*shown) + "\n");
    EXPECT_NE(first.find("\"seq\":1,"), std::string::npos) << first;
    EXPECT_NE(first.find("\"good\":true"), std::string::npos) << first;
    EXPECT_EQ(run("reading").reply, first);

    // A step that is not a display step: `wave` follows it, `reading` does not.
    wmv.wavelength = 781.0;
    wmv.last_good_time = kT + 0.01;
    h.publish(false);
    EXPECT_EQ(read("reading\n").reply, first);

    monoNs += 2'000'000'000;
    ASSERT_TRUE(h.readings.checkStale(monoNs));
    const std::string lost = read("reading\n").reply;
    EXPECT_NE(lost.find("\"seq\":2,"), std::string::npos) << lost;
    EXPECT_NE(lost.find("\"reason\":\"link_lost\""), std::string::npos) << lost;
    EXPECT_NE(lost.find("\"nm_vac\":null"), std::string::npos) << lost;
}

TEST_F(CommandsTest, WaveWhileStoppedAnswersFromItsOwnStep) {
    wmv.units = "nm raw";
    measured(780.0); // the previous good reading
    // The step the request runs finds no line: the old value is not served.
    h.onProfile = [this] {
        wmv.looptime = wmv.steptime = kT + 5.0;
        wmv.reading_reason = ReadingReason::no_signal;
    };
    EXPECT_EQ(run("wave\n").reply, "ERR: no valid measurement: no_signal\n");
    EXPECT_EQ(run("width\n").reply, "ERR: no valid measurement: no_signal\n");
    // Nor by last right after it.
    EXPECT_EQ(read("last\n").reply, "ERR: no valid measurement: no_signal\n");
    // The step finds a good line: its value and its own time.
    h.onProfile = [this] {
        wmv.wavelength = 780.5;
        wmv.last_good_time = kT + 10.0;
        wmv.reading_reason = ReadingReason::good;
    };
    EXPECT_EQ(run("wave\n").reply, "OK: 14:03:37.4 780.500000\n");
    EXPECT_EQ(h.calls.size(), 3u); // wave, width, wave each ran one step
    // Running: no step of its own.
    wmv.acquire = true;
    h.calls.clear();
    EXPECT_EQ(run("wave,c\n").reply.substr(0, 15), "OK: 14:03:37.4 ");
    EXPECT_TRUE(h.calls.empty());
}

// No good measurement yet, and the step the request runs finds none either:
// the exact reply of "nothing yet".
TEST_F(CommandsTest, WaveWithoutGoodPeakKeepsError) {
    h.onProfile = [this] { wmv.reading_reason = ReadingReason::no_signal; };
    EXPECT_EQ(run("wave\n").reply, kErrNoMeasurement);
    EXPECT_EQ(run("width\n").reply, kErrNoMeasurement);
    EXPECT_EQ(run("uncert\n").reply, kErrNoMeasurement);
    EXPECT_EQ(h.calls.size(), 3u);
}

// The value of an "OK: hh:mm:ss.t value" reply.
double valueOf(const std::string& reply) {
    EXPECT_EQ(reply.rfind("OK: ", 0), 0u) << reply;
    return std::stod(reply.substr(reply.rfind(' ') + 1));
}

// Uncertainty and width in frequency units are the pm values converted, each
// checked against the conversion done here independently: a wavenumber
// interval is d(1/lambda) = dlambda / lambda^2 with both lengths in cm, a
// frequency interval c dlambda / lambda^2.
TEST_F(CommandsTest, UncertaintyInWavenumberAndFrequencyIsThePmValueConverted) {
    for (const double raw : {532.0, 780.0, 1064.0}) {
        for (const double uncert_pm : {0.25, 25.0}) {
            wmv.uncert = uncert_pm;
            wmv.peakwidth = 4.0 * uncert_pm;
            wmv.wavelength = raw;
            wmv.last_good_time = kT;
            wmv.reading_reason = ReadingReason::good;
            h.publish();
            const double vac_nm = valueOf(read("last,nm vac\n").reply);
            const double lambda_cm = vac_nm * 1e-7;
            for (const char* what : {"uncert", "width"}) {
                SCOPED_TRACE(std::string(what) + " at " + std::to_string(raw) + " nm, " +
                             std::to_string(uncert_pm) + " pm");
                const std::string w(what);
                const double d_pm = valueOf(read(w + ",nm vac\n").reply);
                const double dlambda_cm = d_pm * 1e-10; // 1 pm = 1e-10 cm
                const double expect_cm1 = dlambda_cm / (lambda_cm * lambda_cm);
                const double cm1 = valueOf(read(w + ",cm-1\n").reply);
                EXPECT_NEAR(cm1, expect_cm1, 1e-6 + 1e-5 * expect_cm1);
                // c = 2.99792458e10 cm/s; in THz (1e12 /s).
                const double expect_thz = 2.99792458e10 * expect_cm1 / 1e12;
                const double thz = valueOf(read(w + ",THz\n").reply);
                EXPECT_NEAR(thz, expect_thz, 1e-6 + 1e-5 * expect_thz);
            }
        }
    }
}

TEST_F(CommandsTest, TimeStampIsLocalTime) {
    measured(780.0);
    wmv.units = "nm raw";
    ScopedTimeZone india("<+0530>-5:30");
    EXPECT_EQ(read("last\n").reply, "OK: 19:33:27.4 780.000000\n");
    ScopedTimeZone eastern("EST5");
    EXPECT_EQ(read("last\n").reply, "OK: 09:03:27.4 780.000000\n");
}

// The unit argument is read by the one parser of unit names (parseUnit),
// the one the web API and MQTT take theirs from; anything it does not know,
// and no argument, is the display unit. Values at 780 nm raw in the
// laboratory's air (1000 hPa, 20 degC).
TEST_F(CommandsTest, UnitSpellingsSelectTheUnitOrTheDisplayUnit) {
    measured(780.0);
    const struct {
        const char* arg;
        std::optional<Unit> unit; // none: the display unit
        const char* value;
    } cases[] = {
        {"vac", Unit::nm_vac, "780.208193"},    {"nm_vac", Unit::nm_vac, "780.208193"},
        {"nm vac", Unit::nm_vac, "780.208193"}, {"NM VAC", Unit::nm_vac, "780.208193"},
        {"air", Unit::nm_air, "779.997242"},    {"nm_raw", Unit::nm_raw, "780.000000"},
        {" raw ", Unit::nm_raw, "780.000000"},  {"THz", Unit::thz, "384.246744"},
        {"thz", Unit::thz, "384.246744"},       {"c", Unit::cm1, "12817.091"},
        {"CM-1", Unit::cm1, "12817.091"},       {"cm^-1", Unit::cm1, "12817.091"},
        {"furlong", std::nullopt, nullptr},     {"", std::nullopt, nullptr},
        {"nm", std::nullopt, nullptr},
    };
    for (const char* display : {"nm raw", "THz"}) {
        wmv.units = display;
        const std::string displayed = read("wave\n").reply;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string("\"") + c.arg + "\", display " + display);
            EXPECT_EQ(parseUnit(c.arg), c.unit);
            const std::string reply = read(std::string("wave,") + c.arg + "\n").reply;
            if (c.value)
                EXPECT_EQ(reply.rfind(std::string("OK: 14:03:27.4 ") + c.value, 0), 0u) << reply;
            else
                EXPECT_EQ(reply, displayed);
        }
    }
    EXPECT_TRUE(h.calls.empty()); // no step for any of them: nothing measures when reading
}

TEST_F(CommandsTest, WidthAndUncertInPmOrAsPositiveFrequencies) {
    measured(780.0);
    wmv.units = "nm raw";
    EXPECT_EQ(read("width\n").reply, "OK: 14:03:27.4 1.000000\n");
    EXPECT_EQ(read("uncert\n").reply, "OK: 14:03:27.4 0.250000\n");
    EXPECT_EQ(read("width,THz\n").reply, "OK: 14:03:27.4 0.000493\n");
    const std::string num = read("uncert,cm-1\n").reply;
    // 0.25 pm at 780 nm raw (780.208193 nm vacuum, index 1.000266914):
    // 1e7 cm^-1 nm * 0.25e-3 nm * 1.000266914 / 780.208193^2 nm^2 = 0.004108 cm^-1.
    EXPECT_EQ(num, "OK: 14:03:27.4 0.004108\n");
    EXPECT_EQ(num.find('-'), std::string::npos);
}

TEST_F(CommandsTest, StartAndStop) {
    EXPECT_EQ(run("stop\n").reply, kErrNotRunning);
    EXPECT_EQ(run("start\n").reply, kReplyOk);
    EXPECT_TRUE(wmv.acquire);
    EXPECT_EQ(run("start\n").reply, kErrAlreadyRunning);
    EXPECT_TRUE(wmv.acquire);
    EXPECT_EQ(run("stop\n").reply, kReplyOk);
    EXPECT_FALSE(wmv.acquire);
    EXPECT_EQ(h.calls, (std::vector<std::string>{"StartStop", "StartStop"}));
}

TEST_F(CommandsTest, FlagsSwitchExactlyAsSent) {
    struct Case {
        const char* request;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"twod\n", {"TwodModeChanged:2"}},
        {"twod,0\n", {"TwodModeChanged:0"}},
        {"twod,true\n", {"TwodModeChanged:2"}},
        {"twod,false\n", {"TwodModeChanged:0"}},
        {"twod,TRUE\n", {}},
        {"twod, 1\n", {}},
        {"drift,1\n", {"deDriftModeChanged:2"}},
        {"drift,0\n", {"deDriftModeChanged:0"}},
        {"fast\n", {"fastModeChanged:2"}},
        {"fast,maybe\n", {}},
    };
    for (const Case& c : cases) {
        h.calls.clear();
        const Outcome o = run(c.request);
        EXPECT_EQ(o.reply, kReplyOk) << c.request;
        EXPECT_EQ(h.calls, c.calls) << c.request;
    }
}

TEST_F(CommandsTest, FastModeHidesAndRestoresInsets) {
    wmv.show2d = true;
    run("fast,1\n");
    EXPECT_TRUE(wmv.fastmode);
    EXPECT_FALSE(wmv.show2d);
    run("fast,1\n"); // again: must not forget that the insets were shown
    run("fast,0\n");
    EXPECT_FALSE(wmv.fastmode);
    EXPECT_TRUE(wmv.show2d);
}

TEST_F(CommandsTest, Exposure) {
    wmv.shutter = 12.5;
    EXPECT_EQ(read("exposure\n").reply, "OK: 12.50\n");
    EXPECT_EQ(run("exposure\n").reply, "OK: 12.50\n");
    EXPECT_TRUE(h.calls.empty());
    EXPECT_EQ(run("exposure,auto\n").reply, kReplyOk);
    EXPECT_EQ(run("exposure,fixed\n").reply, kReplyOk);
    EXPECT_EQ(run("exposure,Auto\n").reply, kReplyOk);
    EXPECT_EQ(run("exposure, 5\n").reply, kReplyOk);
    EXPECT_EQ(h.calls, (std::vector<std::string>{"autoExposeChanged:2", "autoExposeChanged:0",
                                                 "exposureChanged:Auto", "exposureChanged: 5"}));
    h.exposureTaken = false; // not a number, or the instrument did not take it
    EXPECT_EQ(run("exposure,nan\n").reply, kErrExposure);
    h.failExposure = true;
    EXPECT_EQ(run("exposure,3\n").reply, kErrExposure);
    // The server's thread never carries out a setting.
    EXPECT_EQ(read("exposure,3\n").reply, kErrInvalidCommand);
}

TEST_F(CommandsTest, PeakSpectrumHelp) {
    wmv.y = {170, 171, 3000.9, 172};
    wmv.x = {790.0, 789.0, 788.0, 787.0};
    EXPECT_EQ(read("peak\n").reply, kErrNoSpectrum); // no row published yet
    h.publish();
    EXPECT_EQ(read("peak\n").reply, "OK: 2\t3000\n");
    wmv.units = "nm raw";
    EXPECT_EQ(read("spectrum\n").reply,
              "OK:\n787.0000\t172.00\n788.0000\t3000.90\n789.0000\t171.00\n790.0000\t170.00\n");
    EXPECT_EQ(run("spectrum,raw\n").reply, read("spectrum\n").reply);
    wmv.serial = "W2001101140601";
    const std::string help = read("help\n").reply;
    EXPECT_EQ(help.rfind("vekwave running wavemeter W2001101140601\n", 0), 0u);
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 3);
}

TEST_F(CommandsTest, CloseExitDieKill) {
    EXPECT_EQ(read("close\n").action, Action::Close);
    EXPECT_EQ(read("EXIT\n").action, Action::Close);
    EXPECT_EQ(run("die\n").action, Action::Die);
    EXPECT_EQ(run("kill\n").action, Action::Die);
    EXPECT_TRUE(run("die\n").reply.empty());
}

// One table: each command once; what steers is what server_control guards;
// the help reply lists the table's listed commands, in the words peers have
// always matched.
TEST(CommandTable, EachCommandOnceWithItsRuleAndHelp) {
    std::vector<std::string> names;
    for (const CommandRow& row : commandTable()) {
        names.push_back(row.name);
        EXPECT_TRUE(row.read || row.steer) << row.name;
        EXPECT_NE(std::string(row.help), "") << row.name;
        EXPECT_EQ(findCommand(row.name), &row);
    }
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(names.size(), 18u);

    const struct {
        const char* request;
        bool steers;
        bool measures;
    } cases[] = {
        {"start", true, false},     {"stop", true, false},    {"fast", true, false},
        {"fast,0", true, false},    {"twod", true, false},    {"drift,1", true, false},
        {"die", true, false},       {"kill", true, false},    {"exposure,5", true, false},
        {"exposure", false, false}, {"wave", false, true},    {"width,THz", false, true},
        {"uncert", false, true},    {"last", false, false},   {"peak", false, false},
        {"spectrum", false, false}, {"help", false, false},   {"close", false, false},
        {"exit", false, false},     {"nosuch", false, false}, {"reading", false, false},
    };
    for (const auto& c : cases) {
        const Request r = parseRequest(c.request);
        EXPECT_EQ(changesState(r), c.steers) << c.request;
        EXPECT_EQ(measuresWhenStopped(r), c.measures) << c.request;
    }
    EXPECT_EQ(validCommandsLine(), "Valid commands: start, stop, wave, spectrum, exposure, peak, "
                                   "fast, twod, drift, close, die, kill");
}

} // namespace
