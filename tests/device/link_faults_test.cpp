// Link faults against orvemu over TCP: a short image block, a late reply, a
// late full-image band and an instrument that lost its settings. After each the
// link must be back in step, the instrument must hold the measurement's field of
// view and exposure, and the next reads must be right.
#include "device/errors.h"
#include "device/protocol.h"
#include "device/wavemeter.h"
#include "support/orvemu_process.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <sstream>

namespace {

struct Rig {
    OrvemuProcess emu;
    Wmv wmv;
    Wavemeter wm{wmv};
    // Receive time-outs of 3 x multiplier s: 0.6 s here.
    explicit Rig(int seed) : emu(seed) {
        wmv.ip = "127.0.0.1";
        wmv.port = emu.port();
        wmv.timeout_multiplier = 0.2;
    }
    // Start-up's order: window, gain, exposure.
    void open() {
        wm.connect(*wmv.ip, wmv.port);
        wm.camfov(wmv.row);
        wm.camgain(0, 0, 8);
        wmv.sw = 0; // nothing sent yet
        wm.camtime(1.0, wmv.ncols);
    }
    // One command on a side connection; the reply without its line end.
    std::string ctl(const std::string& cmd) {
        std::string s = emu.command(cmd);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        return s;
    }
    // The instrument's own "cam,vars": rowstart colstart nrows ncols swhigh swlow.
    std::vector<long> vars() {
        std::istringstream in(ctl("cam,vars"));
        std::vector<long> v;
        long x = 0;
        while (in >> x)
            v.push_back(x);
        return v;
    }
    double spectrumMax() {
        const auto y = wm.profile(wmv.row);
        return *std::max_element(y.begin(), y.end());
    }
};

// Columns of the brightest value.
std::size_t argmax(const std::vector<double>& y) {
    return static_cast<std::size_t>(std::max_element(y.begin(), y.end()) - y.begin());
}

} // namespace

TEST(LinkFaults, ShortMicroImageCostsOneTimeoutAndTheNextReadsAreRight) {
    Rig r(31);
    ASSERT_TRUE(r.emu.ok());
    r.open();
    const auto before = r.wm.profile(r.wmv.row);
    const std::size_t peak = argmax(before);
    ASSERT_EQ(r.ctl("emu,short"), "OK");
    QElapsedTimer clock;
    clock.start();
    testing::internal::CaptureStderr();
    EXPECT_THROW(r.wm.microimage(static_cast<int>(peak), r.wmv.row, 300), ReadoutError);
    // The next spectrum is whole, of the measurement window, with the line
    // where it was; only the one time-out was spent.
    const auto after = r.wm.profile(r.wmv.row);
    const qint64 ms = clock.elapsed();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(after.size(), 2592u);
    EXPECT_NEAR(static_cast<double>(argmax(after)), static_cast<double>(peak), 2.0);
    EXPECT_GT(after[peak], 1000.0);
    EXPECT_LT(ms, 1200) << "more than one 0.6 s time-out";
    const auto v = r.vars();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0], 1000);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 1);
    EXPECT_EQ(v[3], 2591);
    EXPECT_EQ((v[4] << 16) | v[5], r.wmv.sw);
}

TEST(LinkFaults, LateReplyIsNeverTakenAsTheNextAnswer) {
    Rig r(32);
    ASSERT_TRUE(r.emu.ok());
    r.open();
    // The exposure's "OK" comes 1 s late: after the 0.6 s time-out.
    ASSERT_EQ(r.ctl("emu,late,1000"), "OK");
    testing::internal::CaptureStderr();
    EXPECT_THROW(r.wm.camtime(2.0, r.wmv.ncols), LinkError);
    EXPECT_TRUE(r.wm.outOfStep());
    // The temperature read that follows gets a temperature, not that "OK".
    const auto t = r.wm.temperature(1);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(t);
    EXPECT_NEAR(*t, 22.0, 1.0);
    EXPECT_FALSE(r.wm.outOfStep());
    // And the instrument holds the exposure the program believes in.
    const auto v = r.vars();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ((v[4] << 16) | v[5], r.wmv.sw);
}

TEST(LinkFaults, LateFullImageBandLosesOnlyThatBand) {
    Rig r(33);
    ASSERT_TRUE(r.emu.ok());
    r.open();
    r.wmv.acquire = true;
    Wavemeter::FullImageProgress p;
    p.progress = [&](int k) {
        // Band 3's reply comes after the time-out.
        if (k == 3) {
            EXPECT_EQ(r.ctl("emu,late,1000"), "OK");
        }
    };
    testing::internal::CaptureStderr();
    const QImage img = r.wm.fullimage(p);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(img.height(), 1932);
    auto rowMean = [&](int y) {
        const auto* line = reinterpret_cast<const quint16*>(img.constScanLine(y));
        double s = 0;
        for (int x = 0; x < img.width(); ++x)
            s += line[x];
        return s / img.width();
    };
    int black = 0;
    for (int y = 0; y < img.height(); ++y) {
        const bool isBlack = rowMean(y) < 1.0;
        if (y >= 42 && y < 56)
            EXPECT_TRUE(isBlack) << "row " << y << " of the late band";
        else
            EXPECT_FALSE(isBlack) << "row " << y << " lost";
        black += isBlack;
    }
    EXPECT_EQ(black, 14);
    EXPECT_NE(err.find("band 3 "), std::string::npos) << err;
    EXPECT_EQ(err.find("band 4 "), std::string::npos) << err;
    EXPECT_EQ(err.find("not restored"), std::string::npos) << err;
    EXPECT_TRUE(r.wmv.acquire);
    const auto v = r.vars();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0], 1000);
    EXPECT_EQ(v[2], 1);
    EXPECT_EQ(v[3], 2591);
}

TEST(LinkFaults, ReconnectionRestoresExposureGainAndWindowTheInstrumentLost) {
    Rig r(34);
    ASSERT_TRUE(r.emu.ok());
    r.open();
    const double normal = r.spectrumMax();
    ASSERT_LT(normal, 3500.0);
    // A power-cycled instrument with other settings: shortest exposure,
    // highest gain, another window.
    ASSERT_EQ(r.ctl("cam,time,1"), "OK");
    ASSERT_EQ(r.ctl("cam,gain,0,1,63"), "OK");
    ASSERT_EQ(r.ctl("cam,fov,200,0,1,2591"), "OK");
    testing::internal::CaptureStderr();
    r.wm.reconnect();
    testing::internal::GetCapturedStderr();
    const auto v = r.vars();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0], 1000);
    EXPECT_EQ((v[4] << 16) | v[5], r.wmv.sw);
    // Gain x1 again: the line is as bright as before, not 16 times brighter.
    EXPECT_NEAR(r.spectrumMax(), normal, 0.2 * normal);
}
