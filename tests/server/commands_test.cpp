#include "server/commands.h"

#include "core/wmv.h"
#include "fake_handlers.h"
#include "scoped_tz.h"
#include "server/reply.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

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
    Outcome run(const std::string& bytes) { return handleRequest(parseRequest(bytes), wmv, h); }
    void measured(double raw) {
        wmv.wavelength = raw;
        wmv.last_good_time = kT;
        wmv.peakwidth = 1.0;
        wmv.uncert = 0.25;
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
    EXPECT_TRUE(h.calls.empty());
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
