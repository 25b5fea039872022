// The HDR window's capture: the exposures it sends, the background prompt,
// saving, and the stitched spectrum of the emulator's line and pedestal.
#include "../measure/panel_fixture.h"

#include "analysis/sensor_timing.h"
#include "hdr/hdr_logic.h"
#include "hdr/hdrwindow.h"
#include "support/emu_session.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

std::vector<std::string> timeCommands(const std::vector<std::string>& sent) {
    std::vector<std::string> out;
    for (const auto& s : sent)
        if (s.rfind("cam,time,", 0) == 0) out.push_back(s);
    return out;
}

TEST(HdrCapture, FiveExposuresThenTheMeasurementExposure) {
    WidgetRig rig(false);
    rig.wmv.sw = 250;
    rig.wmv.shutter = 18.2;
    rig.wmv.maxshutter = 400.0;
    WmHDRWidget hdrw(rig.wmv, rig.wm);
    int asked = 0;
    hdrw.askBlockLaser = [&asked] {
        ++asked;
        return true;
    };
    rig.sent.clear();
    ASSERT_TRUE(hdrw.get_hdr());
    // Spectra at 1, 10, 100, 1000 and (limited to 400 ms) 5499 row times, sw
    // again; then the background at the same five and sw again.
    const std::vector<std::string> once = {"cam,time,1\n",    "cam,time,10\n",   "cam,time,100\n",
                                           "cam,time,1000\n", "cam,time,5499\n", "cam,time,250\n"};
    std::vector<std::string> expected = once;
    expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(timeCommands(rig.sent), expected);
    EXPECT_EQ(asked, 1);
    // The levels are scaled by the exposures made: the longest is 5499 row
    // times (just under 400 ms), not the nominal 727 ms.
    ASSERT_EQ(rig.wmv.hdr_times.size(), 5u);
    const long widths[5] = {1, 10, 100, 1000, 5499};
    for (std::size_t k = 0; k < 5; ++k)
        EXPECT_DOUBLE_EQ(rig.wmv.hdr_times[k], sw_to_tms(widths[k], rig.wmv.ncols)) << k;
    EXPECT_LE(rig.wmv.hdr_times[4], 400.0);
    EXPECT_GT(rig.wmv.hdr_times[4], 399.9);
    EXPECT_TRUE(rig.wmv.hdr_havebgnd);
    EXPECT_EQ(rig.wmv.sw, 250);
    EXPECT_DOUBLE_EQ(rig.wmv.shutter, 18.2);
    ASSERT_EQ(rig.wmv.hdr_final.size(), static_cast<std::size_t>(rig.wmv.ncols + 1));
    ASSERT_EQ(rig.wmv.hdr_y.size(), 5u);
    // The background was the same scene: nothing left above the floor.
    for (double h : rig.wmv.hdr_final)
        EXPECT_LE(h, -80.0 + 1e-9);

    // A second capture takes no background.
    rig.sent.clear();
    ASSERT_TRUE(hdrw.get_hdr());
    EXPECT_EQ(timeCommands(rig.sent), once);
    EXPECT_EQ(asked, 1);
}

TEST(HdrCapture, CancelledBackgroundStopsCaptureAndAsksAgain) {
    WidgetRig rig(false);
    rig.wmv.hdractive = true;
    WmHDRWidget hdrw(rig.wmv, rig.wm);
    EXPECT_EQ(hdrw.goButton->text(), "Stop");
    int asked = 0;
    hdrw.askBlockLaser = [&asked] {
        ++asked;
        return false;
    };
    EXPECT_FALSE(hdrw.get_hdr());
    EXPECT_FALSE(rig.wmv.hdractive);
    EXPECT_EQ(hdrw.goButton->text(), "&Go");
    EXPECT_FALSE(rig.wmv.hdr_havebgnd);
    EXPECT_TRUE(rig.wmv.hdr_final.empty());
    // Cancelled again, from "Single" or "Bgnd" with capture off: it stays off.
    EXPECT_FALSE(hdrw.get_hdr());
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(rig.wmv.hdractive);
    EXPECT_EQ(hdrw.goButton->text(), "&Go");
    hdrw.bgndButton->click();
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(rig.wmv.hdractive);
    EXPECT_EQ(hdrw.goButton->text(), "&Go");
}

TEST(HdrSave, NothingBeforeACaptureThenThirteenNumbersPerLine) {
    WidgetRig rig(false);
    WmHDRWidget hdrw(rig.wmv, rig.wm);
    QStringList told;
    hdrw.tell = [&told](const QString& t) { told << t; };
    QTemporaryDir dir;
    const QString path = dir.filePath("hdr.dat");
    int askedFile = 0;
    hdrw.askSaveFile = [&] {
        ++askedFile;
        return path;
    };
    hdrw.SaveHDR();
    EXPECT_EQ(told, QStringList{"No HDR spectrum to save yet"});
    EXPECT_EQ(askedFile, 0);
    EXPECT_FALSE(QFile::exists(path));

    hdrw.askBlockLaser = [] { return true; };
    ASSERT_TRUE(hdrw.get_hdr());
    hdrw.SaveHDR();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_EQ(lines.size(), rig.wmv.ncols + 3); // header, samples, empty after last '\n'
    // The exposures made at the read-out width (0.063899 ms for one row time).
    EXPECT_TRUE(lines[0].startsWith(
        QString::asprintf("Lambda\t%f\t", sw_to_tms(1, rig.wmv.ncols)).toUtf8()))
        << lines[0].toStdString();
    double previous = -1e300;
    for (int i = 1; i <= rig.wmv.ncols + 1; ++i) {
        const QList<QByteArray> f13 = lines[i].split('\t');
        ASSERT_EQ(f13.size(), 14) << i; // 13 numbers and the empty field after the last tab
        EXPECT_TRUE(f13[13].isEmpty());
        const double lambda = f13[0].toDouble();
        EXPECT_GT(lambda, previous) << i;
        previous = lambda;
    }
}

TEST(HdrEmu, PedestalWellBelowTheLine) {
    testApp();
    EmuSessionOptions o;
    o.seed = 11;
    EmuSession session(o);
    ASSERT_TRUE(session.ready());
    OrvemuProcess& emu = session.emu;
    Wmv& w = session.w;
    Wavemeter& wm = session.wm;

    WmHDRWidget hdrw(w, wm);
    hdrw.askBlockLaser = [&emu] {
        emu.command("emu,power,0"); // the laser blocked
        return true;
    };
    ASSERT_TRUE(hdrw.BgndHDR());
    emu.command("emu,power,0.5");
    ASSERT_TRUE(hdrw.get_hdr());
    const auto& h = w.hdr_final;
    const auto peak = std::max_element(h.begin(), h.end());
    const double top = *peak;
    // Level of the pedestal: the median of the samples 40 to 200 columns away
    // from the line (the pedestal is broad, the line a few columns wide).
    std::vector<double> side;
    const auto ip = peak - h.begin();
    for (std::ptrdiff_t d = 40; d <= 200; ++d) {
        if (ip - d >= 0) side.push_back(h[ip - d]);
        if (ip + d < static_cast<std::ptrdiff_t>(h.size())) side.push_back(h[ip + d]);
    }
    std::nth_element(side.begin(), side.begin() + side.size() / 2, side.end());
    const double pedestal = side[side.size() / 2];
    std::cout << "line " << top << " dB, pedestal " << pedestal << " dB" << std::endl;
    EXPECT_GT(pedestal, -80.0); // visible above the floor
    EXPECT_GE(top - pedestal, 30.0);
    EXPECT_EQ(w.hdr_x.size(), h.size());
}

// The longest exposure limited to the maximum exposure (400 ms): where both
// the middle and the longest exposure see the line's pedestal clearly, their
// levels agree, so the stitched spectrum shows no step where one takes over
// from the other. Scaled by the nominal 727 ms, the longest would lie 2.6 dB
// low.
TEST(HdrEmu, CappedLongestExposureHasNoSeamStep) {
    testApp();
    EmuSessionOptions o;
    o.seed = 12;
    EmuSession session(o);
    ASSERT_TRUE(session.ready());
    OrvemuProcess& emu = session.emu;
    Wmv& w = session.w;
    ASSERT_DOUBLE_EQ(w.maxshutter, 400.0);
    WmHDRWidget hdrw(w, session.wm);
    hdrw.askBlockLaser = [&emu] {
        emu.command("emu,power,0");
        return true;
    };
    ASSERT_TRUE(hdrw.BgndHDR());
    emu.command("emu,power,1");
    ASSERT_TRUE(hdrw.get_hdr());
    ASSERT_EQ(w.hdr_times.size(), 5u);
    EXPECT_LE(w.hdr_times[4], 400.0);
    // Levels of the middle and the longest exposure, as the stitching has them.
    const auto l2 = hdr::levelDb(w.hdr_y[2], w.hdr_by[2], w.hdr_times[0], w.hdr_times[2]);
    const auto l4 = hdr::levelDb(w.hdr_y[4], w.hdr_by[4], w.hdr_times[0], w.hdr_times[4]);
    std::vector<double> step;
    for (std::size_t i = 0; i < l2.size(); ++i) {
        const double d4 = w.hdr_y[4][i] - w.hdr_by[4][i];
        const double d2 = w.hdr_y[2][i] - w.hdr_by[2][i];
        // The longest unsaturated, the middle well above its read noise.
        if (w.hdr_y[4][i] < 3800 && d4 > 300 && d2 > 15) step.push_back(l4[i] - l2[i]);
    }
    std::cout << step.size() << " samples seen by both" << std::endl;
    ASSERT_GE(step.size(), 20u);
    std::nth_element(step.begin(), step.begin() + step.size() / 2, step.end());
    const double median = step[step.size() / 2];
    std::cout << "seam step (longest - middle): " << median << " dB; scaled by the nominal "
              << sw_to_tms(10000, 2592) << " ms it would be "
              << median + 10.0 * std::log10(w.hdr_times[4] / sw_to_tms(10000, 2592)) << " dB"
              << std::endl;
    EXPECT_LT(std::fabs(median), 0.5);
}

} // namespace
