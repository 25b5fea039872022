#include "server/commands.h"

#include "core/wmv.h"
#include "fake_handlers.h"
#include "scoped_tz.h"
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
        h.clock = kT + 0.3; // a reading of kT asked for shortly after
    }
    Outcome run(const std::string& bytes) { return handleRequest(parseRequest(bytes), wmv, h); }
    // A good reading made at time t.
    void measured(double raw, double t = kT) {
        wmv.wavelength = raw;
        wmv.last_good_time = t;
        wmv.looptime = wmv.steptime = t;
        wmv.reading_reason = ReadingReason::good;
        wmv.peakwidth = 1.0;
        wmv.uncert = 0.25;
    }
    // A cycle at time t that judged its reading not good.
    void judged(ReadingReason reason, double t) {
        wmv.looptime = wmv.steptime = t;
        wmv.reading_reason = reason;
    }

    ScopedTimeZone zone_{"UTC"};
    Wmv wmv;
    FakeHandlers h;
};

TEST_F(CommandsTest, UnknownCommandsAreInvalid) {
    for (const char* bytes : {"", "\n", "wavelength\n", "wave\nwave\n", "help me\n"}) {
        const Outcome o = run(bytes);
        EXPECT_TRUE(o.invalid) << bytes;
        EXPECT_EQ(o.action, Action::Reply);
        EXPECT_EQ(o.reply, kErrInvalidCommand);
    }
    EXPECT_TRUE(h.calls.empty());
}

TEST_F(CommandsTest, LastBeforeAnyMeasurementIsAnError) {
    EXPECT_EQ(run("last\n").reply, kErrNoMeasurement);
    // acquisition started (time stamp set) but nothing measured yet
    wmv.last_good_time = kT;
    EXPECT_EQ(run("last\n").reply, kErrNoMeasurement);
    // cycles ran and found nothing: still the exact reply of "nothing yet"
    judged(ReadingReason::no_signal, kT);
    EXPECT_EQ(run("last\n").reply, "ERR: no valid measurement\n");
    EXPECT_TRUE(h.calls.empty());
}

// Every value command answers a reading that is not good with the reason,
// never with a number: a peer acts on no stale or wrong value.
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
        {ReadingReason::settling, "ERR: no valid measurement: settling\n"},
        {ReadingReason::stopped, "ERR: no valid measurement: stopped\n"},
    };
    wmv.acquire = true; // running: wave, width and uncert report the latest cycle
    wmv.units = "nm raw";
    for (const auto& c : cases) {
        measured(780.0);            // a good reading before ...
        judged(c.reason, kT + 0.2); // ... and a cycle that is not good
        for (const char* cmd : {"last\n", "wave\n", "width\n", "uncert\n", "wave,THz\n"}) {
            const std::string r = run(cmd).reply;
            EXPECT_EQ(r, c.reply) << cmd;
            // A peer that matches the start of the old reply still sees an error.
            EXPECT_EQ(r.rfind("ERR: no valid measurement", 0), 0u) << cmd;
        }
    }
    measured(780.0);
    EXPECT_EQ(run("last\n").reply, "OK: 14:03:27.4 780.000000\n");
    EXPECT_EQ(run("wave\n").reply, "OK: 14:03:27.4 780.000000\n");
    EXPECT_EQ(run("width\n").reply, "OK: 14:03:27.4 1.000000\n");
    EXPECT_EQ(run("uncert\n").reply, "OK: 14:03:27.4 0.250000\n");
    EXPECT_TRUE(h.calls.empty());
}

TEST_F(CommandsTest, WaveWhileStoppedAnswersFromItsOwnCycle) {
    wmv.units = "nm raw";
    measured(780.0); // the previous good reading
    // The cycle the request runs finds no line: the old value is not served.
    h.onProfile = [this] { judged(ReadingReason::no_signal, kT + 5.0); };
    h.clock = kT + 5.1;
    EXPECT_EQ(run("wave\n").reply, "ERR: no valid measurement: no_signal\n");
    EXPECT_EQ(run("width\n").reply, "ERR: no valid measurement: no_signal\n");
    // Nor by last right after it.
    EXPECT_EQ(run("last\n").reply, "ERR: no valid measurement: no_signal\n");
    // The cycle finds a good line: its value and its own time.
    h.onProfile = [this] { measured(780.5, kT + 10.0); };
    h.clock = kT + 10.1;
    EXPECT_EQ(run("wave\n").reply, "OK: 14:03:37.4 780.500000\n");
    EXPECT_EQ(h.calls.size(), 3u); // wave, width, wave each ran one cycle
}

// last serves a reading only while a fresh cycle stands behind it: no older
// than the display interval or the cycle's exposure, whichever is longer,
// plus 1 s.
TEST_F(CommandsTest, LastGoesStaleAfterIntervalOrCycleTimeAndAGrace) {
    const struct {
        double interval; // s
        double shutter;  // ms
        double age;      // s
        bool fresh;
    } cases[] = {
        {0.0, 1.0, 0.9, true},     {0.0, 1.0, 1.1, false},   {2.0, 1.0, 2.9, true},
        {2.0, 1.0, 3.1, false},    {0.5, 2500.0, 3.4, true}, {0.5, 2500.0, 3.6, false},
        {0.0, 1.0, 3600.0, false},
    };
    wmv.units = "nm raw";
    for (const bool acquire : {true, false}) {
        for (const auto& c : cases) {
            measured(780.0);
            wmv.acquire = acquire;
            wmv.interval = c.interval;
            wmv.shutter = c.shutter;
            h.clock = kT + c.age;
            EXPECT_EQ(run("last\n").reply, c.fresh ? "OK: 14:03:27.4 780.000000\n"
                                                   : "ERR: no valid measurement: stopped\n")
                << "interval " << c.interval << " shutter " << c.shutter << " age " << c.age
                << " acquire " << acquire;
        }
    }
    // Stopped after a cycle that was not good: once old, "stopped" is the news.
    wmv.acquire = false;
    wmv.interval = 0.0;
    wmv.shutter = 1.0;
    judged(ReadingReason::no_signal, kT);
    h.clock = kT + 0.5;
    EXPECT_EQ(run("last\n").reply, "ERR: no valid measurement: no_signal\n");
    h.clock = kT + 30.0;
    EXPECT_EQ(run("last\n").reply, "ERR: no valid measurement: stopped\n");
    EXPECT_TRUE(h.calls.empty());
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
            measured(raw);
            wmv.uncert = uncert_pm;
            wmv.peakwidth = 4.0 * uncert_pm;
            const double vac_nm = valueOf(run("last,nm vac\n").reply);
            const double lambda_cm = vac_nm * 1e-7;
            for (const char* what : {"uncert", "width"}) {
                SCOPED_TRACE(std::string(what) + " at " + std::to_string(raw) + " nm, " +
                             std::to_string(uncert_pm) + " pm");
                const std::string w(what);
                const double d_pm = valueOf(run(w + ",nm vac\n").reply);
                const double dlambda_cm = d_pm * 1e-10; // 1 pm = 1e-10 cm
                const double expect_cm1 = dlambda_cm / (lambda_cm * lambda_cm);
                const double cm1 = valueOf(run(w + ",cm-1\n").reply);
                EXPECT_NEAR(cm1, expect_cm1, 1e-6 + 1e-5 * expect_cm1);
                // c = 2.99792458e10 cm/s; in THz (1e12 /s).
                const double expect_thz = 2.99792458e10 * expect_cm1 / 1e12;
                const double thz = valueOf(run(w + ",THz\n").reply);
                EXPECT_NEAR(thz, expect_thz, 1e-6 + 1e-5 * expect_thz);
            }
        }
    }
}

TEST_F(CommandsTest, TimeStampIsLocalTime) {
    measured(780.0);
    wmv.units = "nm raw";
    ScopedTimeZone india("<+0530>-5:30");
    EXPECT_EQ(run("last\n").reply, "OK: 19:33:27.4 780.000000\n");
    ScopedTimeZone eastern("EST5");
    EXPECT_EQ(run("last\n").reply, "OK: 09:03:27.4 780.000000\n");
}

TEST_F(CommandsTest, LastAnswersInDisplayUnitOrRequestedUnit) {
    measured(780.0);
    EXPECT_EQ(run("last\n").reply, "OK: 14:03:27.4 780.208193\n");
    wmv.units = "nm raw";
    EXPECT_EQ(run("LAST\n").reply, "OK: 14:03:27.4 780.000000\n");
    EXPECT_EQ(run(" last , THZ\n").reply, "OK: 14:03:27.4 384.246744\n");
    EXPECT_EQ(run("last,unknown\n").reply, "OK: 14:03:27.4 780.000000\n");
    EXPECT_TRUE(h.calls.empty()); // last never measures
}

TEST_F(CommandsTest, WaveMeasuresOnceWhenStoppedAndNotWhenRunning) {
    h.onProfile = [this] { measured(780.0); };
    EXPECT_EQ(run("wave\n").reply, "OK: 14:03:27.4 780.208193\n");
    EXPECT_EQ(h.calls, std::vector<std::string>{"WmProfile"});
    h.calls.clear();
    wmv.acquire = true;
    EXPECT_EQ(run("wave,c\n").reply.substr(0, 15), "OK: 14:03:27.4 ");
    EXPECT_TRUE(h.calls.empty());
}

// No good measurement yet, and the cycle the request runs finds none either:
// the exact reply of "nothing yet".
TEST_F(CommandsTest, WaveWithoutGoodPeakKeepsError) {
    EXPECT_EQ(run("wave\n").reply, kErrNoMeasurement);
    EXPECT_EQ(run("width\n").reply, kErrNoMeasurement);
    EXPECT_EQ(run("uncert\n").reply, kErrNoMeasurement);
    EXPECT_EQ(h.calls.size(), 3u);
}

TEST_F(CommandsTest, WidthAndUncertInPmOrAsPositiveFrequencies) {
    measured(780.0);
    wmv.units = "nm raw";
    EXPECT_EQ(run("width\n").reply, "OK: 14:03:27.4 1.000000\n");
    EXPECT_EQ(run("uncert\n").reply, "OK: 14:03:27.4 0.250000\n");
    EXPECT_EQ(run("width,THz\n").reply, "OK: 14:03:27.4 0.000493\n");
    const std::string num = run("uncert,cm-1\n").reply;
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
}

TEST_F(CommandsTest, PeakSpectrumHelp) {
    wmv.y = {170, 171, 3000.9, 172};
    wmv.x = {790.0, 789.0, 788.0, 787.0};
    EXPECT_EQ(run("peak\n").reply, "OK: 2\t3000\n");
    wmv.units = "nm raw";
    EXPECT_EQ(run("spectrum\n").reply,
              "OK:\n787.0000\t172.00\n788.0000\t3000.90\n789.0000\t171.00\n790.0000\t170.00\n");
    wmv.serial = "W2001101140601";
    const std::string help = run("help\n").reply;
    EXPECT_EQ(help.rfind("vekwave running wavemeter W2001101140601\n", 0), 0u);
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 3);
}

TEST_F(CommandsTest, CloseExitDieKill) {
    EXPECT_EQ(run("close\n").action, Action::Close);
    EXPECT_EQ(run("EXIT\n").action, Action::Close);
    EXPECT_EQ(run("die\n").action, Action::Die);
    EXPECT_EQ(run("kill\n").action, Action::Die);
    EXPECT_TRUE(run("die\n").reply.empty());
}

} // namespace
