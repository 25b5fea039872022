// The program's start-up sequence (startSession) on orvemu: what it leaves in
// the state record, the server hook, and the refusals.
#include "support/emu_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

EmuSessionOptions quiet(int seed) {
    EmuSessionOptions o;
    o.seed = seed;
    o.scene = quietScene();
    return o;
}

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

} // namespace

TEST(Session, LeavesTheInstrumentReadyWithItsFirstSpectrum) {
    testing::internal::CaptureStdout();
    EmuSession s(quiet(81));
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s.ready()) << out;
    EXPECT_TRUE(contains(out, "Device firmware version 0.5.6\n")) << out;
    // The emulator's stored calibration covers 769.6 to 792.3 nm.
    EXPECT_TRUE(contains(out, "Wavelength range 769.6 to 792.3nm, difference 22.7nm\n")) << out;
    EXPECT_EQ(s.w.wmversion, 86);
    EXPECT_EQ(s.w.wm, &s.wm);
    EXPECT_EQ(s.w.pid, &s.locks.pid);
    EXPECT_EQ(s.w.pidorv, &s.locks.pidorv);
    EXPECT_EQ(s.w.row, 1000);
    EXPECT_EQ(s.w.rowstart, 1000);
    ASSERT_EQ(s.w.y.size(), 2592u);
    ASSERT_EQ(s.w.x.size(), 2592u);
    // The first spectrum holds the line where the emulator puts it.
    const auto top = std::max_element(s.w.y.begin(), s.w.y.end()) - s.w.y.begin();
    EXPECT_NEAR(static_cast<double>(top), s.emu.truth().col, 3.0);
    EXPECT_NEAR(s.w.press, s.emu.truth().press, 1.0);
    EXPECT_NEAR(s.w.temp1, s.emu.truth().temp, 0.5);
    // The sensor's field of view starts at the stored row.
    EXPECT_EQ(s.emu.command("cam,vars").rfind("1000 ", 0), 0u) << s.emu.command("cam,vars");
}

// The temperature coefficient in force: by the drift mode, and relative to
// the grating's own when TCOgrating is on. The instrument stores ntco 0.1 and
// dtco 0.02 here; the grating alone moves the line by -0.0467089 columns per
// kelvin (worked out in the initwmv suite).
TEST(Session, TemperatureCoefficientFollowsDriftModeAndTcoGrating) {
    struct Case {
        bool fitRef, tcoGrating;
        double nodrift, withdrift, inForce;
    };
    const double g = -0.0467089;
    for (const Case c : {Case{false, false, 0.1, 0.02, 0.1}, Case{true, false, 0.1, 0.02, 0.02},
                         Case{false, true, 0.1 * g, 0.02 * g, 0.1 * g},
                         Case{true, true, 0.1 * g, 0.02 * g, 0.02 * g}}) {
        EmuSessionOptions o = quiet(82);
        o.scene.push_back("set,ntco,0.1");
        o.scene.push_back("set,dtco,0.02");
        o.settings = [c](Wmv& w) {
            w.FitRef = c.fitRef;
            w.TCOgrating = c.tcoGrating;
        };
        EmuSession s(o);
        ASSERT_TRUE(s.ready());
        SCOPED_TRACE(testing::Message()
                     << "FitRef " << c.fitRef << ", TCOgrating " << c.tcoGrating);
        EXPECT_NEAR(s.w.dcol_dT_grating, g, 2e-6);
        EXPECT_NEAR(s.w.dcol_dT_nodrift, c.nodrift, 1e-6);
        EXPECT_NEAR(s.w.dcol_dT_withdrift, c.withdrift, 1e-6);
        EXPECT_NEAR(s.w.dcol_dT, c.inForce, 1e-6);
    }
}

TEST(Session, CommandLineRowReplacesTheStoredRow) {
    EmuSessionOptions o = quiet(83);
    o.settings = [](Wmv& w) { w.row_from_cmd_line = 1200; };
    EmuSession s(o);
    ASSERT_TRUE(s.ready());
    EXPECT_EQ(s.w.row, 1200);
    EXPECT_EQ(s.w.rowstart, 1200);
    EXPECT_EQ(s.w.row2d, 1200.0);
    EXPECT_EQ(s.emu.command("cam,vars").rfind("1200 ", 0), 0u) << s.emu.command("cam,vars");
}

TEST(Session, ServerHookRunsOnceOverTheNetworkWithAPort) {
    for (const int port : {0, 7801}) {
        OrvemuProcess emu(84);
        ASSERT_TRUE(emu.ok());
        Wmv w;
        Wavemeter wm(w);
        LockControllers locks;
        w.ip = "127.0.0.1";
        w.port = emu.port();
        w.server_port = port;
        int calls = 0;
        SessionHooks hooks;
        hooks.startServer = [&](Wmv& seen) {
            EXPECT_EQ(&seen, &w);
            // Called with the link open, before the firmware is asked.
            EXPECT_EQ(seen.wmversion, Wmv{}.wmversion);
            ++calls;
        };
        EXPECT_EQ(startSession(w, wm, locks, hooks), 0);
        EXPECT_EQ(calls, port ? 1 : 0) << "server port " << port;
    }
}

TEST(Session, RefusalsEndWithStatusOneAndTheirMessage) {
    struct Case {
        const char* name;
        QStringList emulatorArgs;
        std::vector<std::string> scene;
        bool noAddress;
        const char* message;
    };
    const std::vector<Case> cases{
        {"old firmware",
         {"--firmware", "0.2.5"},
         {},
         false,
         "\nDevice firmware version 0.2.5; must be updated.  Should be version 0.2.6 or later.\n"},
        {"failed sensor",
         {},
         {"emu,sensorfail,1"},
         false,
         "\n\nSensor failure on wavemeter; unable to continue\n\n"},
        {"no address", {}, {}, true, "Unable to connect; terminating\n"},
    };
    for (const Case& c : cases) {
        EmuSessionOptions o;
        o.seed = 85;
        o.emulatorArgs = c.emulatorArgs;
        o.scene = c.scene;
        if (c.noAddress) o.settings = [](Wmv& w) { w.ip.reset(); };
        testing::internal::CaptureStdout();
        EmuSession s(o);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(s.status, 1) << c.name << "\n" << out;
        EXPECT_TRUE(contains(out, c.message)) << c.name << "\n" << out;
    }
}
