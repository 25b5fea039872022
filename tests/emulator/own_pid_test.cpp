// The emulator's analogue output tunes its laser; its own regulator ("run,3")
// steers that output from the instrument's own reading.
#include "emu_helpers.h"
#include "firmware_pid.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using orvemu::Instrument;

TEST(EmulatorLock, AnalogueOutputTunesTheLaserByTwoPicometresPerVolt) {
    Instrument inst(emutest::quietConfig());
    struct Case {
        const char* cmd;
        double volts; // code / 819 - 2.5
    };
    // Codes 0, 2047, 3071 and 4095: -2.5, -0.0012, 1.2497, +2.5 V.
    const Case cases[] = {{"dac,0", -2.5},
                          {"dac,2047", 2047.0 / 819.0 - 2.5},
                          {"dac,3071", 3071.0 / 819.0 - 2.5},
                          {"dac,4095", 2.5}};
    for (const auto& c : cases) {
        ASSERT_EQ(inst.execute(c.cmd).bytes, "OK\n");
        EXPECT_NEAR(inst.dacVolts(), c.volts, 1e-12) << c.cmd;
        // Set wavelength + 0.002 nm/V * (output - 1.25 V).
        EXPECT_NEAR(inst.sceneState().vacnm, 780.241209 + 0.002 * (c.volts - 1.25), 1e-12) << c.cmd;
    }
    ASSERT_EQ(inst.execute("emu,tuning,0.01").bytes, "OK\n");
    EXPECT_NEAR(inst.sceneState().vacnm, 780.241209 + 0.01 * 1.25, 1e-12);
}

TEST(EmulatorLock, OwnLoopHoldsTheOwnReadingAndStopsWhereItIs) {
    auto cfg = emutest::quietConfig();
    cfg.scene.laserDriftPm = 1.5;
    Instrument inst(cfg);
    const double own = *inst.ownReading("vac");
    const std::string set = "pid,set," + std::to_string(own - 0.0008); // 0.8 pm below
    for (const std::string& c :
         {set, std::string("pid,gain,3000"), std::string("pid,kp,0.05"), std::string("pid,ki,1"),
          std::string("pid,min,0"), std::string("pid,max,2.5"), std::string("run,3")})
        ASSERT_EQ(inst.execute(c).bytes, "OK\n") << c;
    EXPECT_EQ(inst.execute("emu,pid").bytes.substr(0, 2), "1 ");
    for (int i = 0; i < 300; ++i) // each row exposure moves the virtual clock
        inst.execute("sfi");
    // Output below 1.25 V pulls the laser down by the 0.8 pm.
    EXPECT_LT(inst.dacVolts(), 1.25);
    EXPECT_NEAR(*inst.ownReading("vac"), own - 0.0008, 0.0002);
    ASSERT_EQ(inst.execute("run,0").bytes, "OK\n");
    const double held = inst.dacVolts();
    for (int i = 0; i < 50; ++i)
        inst.execute("sfi");
    EXPECT_EQ(inst.dacVolts(), held);
    EXPECT_EQ(inst.execute("emu,pid").bytes.substr(0, 2), "0 ");
    EXPECT_EQ(inst.execute("pid,foo,1").bytes.rfind("ERR", 0), 0u);
    EXPECT_EQ(inst.execute("pid,kp,nan").bytes.rfind("ERR", 0), 0u);
}

TEST(EmulatorLock, RegulatorLawByHand) {
    orvemu::FirmwarePid p;
    p.setpoint = 780.0;
    p.gain = 100.0;
    p.kp = 0.5;
    p.ki = 2.0;
    p.clear();
    // 1 pm below: error 0.1 V; 1.25 + 0.5 * 0.1 + 2 * 0.1 * 0.01 = 1.302.
    p.update(779.999, 0.01);
    EXPECT_NEAR(p.output, 1.302, 1e-9);
    // The integral stops at vmax - vzero: far below for long, output at vmax.
    for (int i = 0; i < 1000; ++i)
        p.update(779.0, 0.01);
    EXPECT_EQ(p.output, 2.5);
    // Sign change: out of the limit at once, without unwinding a large
    // integral: 1.25 + 0.5 * (-0.02) + (1.25 - 2 * 0.02 * 0.01) = 2.4896.
    p.update(780.0002, 0.01);
    EXPECT_NEAR(p.output, 2.4896, 1e-9);
    // Crossed limits: vmax wins.
    p.vmin = 2.0;
    p.vmax = 1.0;
    p.clear();
    p.update(780.0, 0.01);
    EXPECT_EQ(p.output, 1.0);
    p.update(781.0, 0.01);
    EXPECT_EQ(p.output, 1.0);
}

} // namespace
