// Spectrum rows, blocks and images of the driver, on a scripted link.
#include "device/errors.h"
#include "device/wavemeter.h"
#include "support/scripted_rig.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Packs each value as two bytes, low byte first, as the sensor data is read. For example 300 =
// 0x012C becomes 2C 01. Bits above the sixteenth are dropped.
QByteArray pixels(const std::vector<int>& values) {
    QByteArray b;
    for (int v : values) {
        b.append(static_cast<char>(v & 0xff));
        b.append(static_cast<char>((v >> 8) & 0xff));
    }
    return b;
}

// Each pixel holds its own column number, so a shifted or swapped piece shows up in the values.
// The wrap at 4096 is not reached with the 2592 columns used here.
QByteArray ramp(int n) {
    std::vector<int> v(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        v[static_cast<std::size_t>(k)] = k % 4096;
    return pixels(v);
}

using Rig = ScriptedRig;

bool startsWith(const QByteArray& b, const char* p) {
    return b.startsWith(p);
}

} // namespace

TEST(DriverRow, OddRowReadsSecondLineAssembledFromPieces) {
    const QByteArray row = ramp(2592);
    Rig r(false, [&](const QByteArray& cmd) -> std::vector<QByteArray> {
        // The 5184 bytes arrive as 1000, 3000 and 1184, so the driver has to keep reading until
        // the row is complete. The command must match exactly, with a single line feed.
        if (cmd == "sse\n") return {row.left(1000), row.mid(1000, 3000), row.mid(4000)};
        return {};
    });
    // An odd row is fetched with sse, an even one such as 1000 with sfi. The window start is
    // always even, so the command picks the line within it.
    const auto y = r.wm.profile(1001);
    ASSERT_EQ(r.link->sentText(), std::vector<std::string>{"sse\n"});
    ASSERT_EQ(y.size(), 2592u);
    EXPECT_EQ(y[0], 0.0);
    EXPECT_EQ(y[2591], 2591.0);
}

TEST(DriverRow, SpectrumScalesColumnsWithCalibration) {
    const QByteArray row = ramp(2592);
    Rig r(false, [&](const QByteArray& cmd) -> std::vector<QByteArray> {
        if (cmd == "sfi\n") return {row};
        return {};
    });
    r.wmv.qcal = {792.294203, -0.00844491786, -1.2002195e-07, 0.0};
    const auto s = r.wm.spectrum(1000);
    ASSERT_EQ(s.x.size(), 2592u);
    ASSERT_EQ(s.y.size(), 2592u);
    // At column 0 only the constant term of qcal counts. The other terms enter at column 100,
    // checked next against scalex.
    EXPECT_DOUBLE_EQ(s.x[0], 792.294203);
    EXPECT_DOUBLE_EQ(s.x[100], r.wm.scalex(100));
    EXPECT_EQ(s.y[5], 5.0);
    EXPECT_EQ(r.wm.spectrum_xonly(), s.x);
}

TEST(DriverRow, AxisFollowsEveryChangeOfWindowAndScale) {
    // The axis is kept between calls: each change of the read-out window or
    // of a scale coefficient must still give the axis of the new state.
    Rig r(false, [](const QByteArray&) -> std::vector<QByteArray> { return {}; });
    // Only offset and slope are non-zero at first, which keeps the values in the table below easy
    // to work out.
    r.wmv.qcal = {790.0, -0.01, 0.0, 0.0};
    r.wmv.colstart = 0;
    r.wmv.ncols = 2591;
    ASSERT_EQ(r.wm.spectrum_xonly().size(), 2592u);
    // The changes add up from case to case, so their order matters. After "quadratic", index 10 is
    // 780 - 0.02 * 10 + 0.001 * 100 = 779.9. With the window start at 100, index 0 is column 100:
    // 780 - 2 + 10 = 788, and index 10 is column 110: 780 - 2.2 + 12.1 = 789.9.
    struct Case {
        const char* what;
        std::function<void(Wmv&)> change;
        std::size_t size;
        double x0, x10; // axis at index 0 and 10, worked out by hand
    } cases[] = {
        {"offset", [](Wmv& w) { w.qcal[0] = 780.0; }, 2592, 780.0, 779.9},
        {"slope", [](Wmv& w) { w.qcal[1] = -0.02; }, 2592, 780.0, 779.8},
        {"quadratic", [](Wmv& w) { w.qcal[2] = 1e-3; }, 2592, 780.0, 779.9},
        {"window start", [](Wmv& w) { w.colstart = 100; }, 2592, 778.0 + 10.0, 777.8 + 12.1},
        {"window width", [](Wmv& w) { w.ncols = 9; }, 10, 788.0, 0.0},
        {"same again", [](Wmv&) {}, 10, 788.0, 0.0},
    };
    for (const Case& c : cases) {
        // The fields are changed directly and the driver is not told, so it has to notice by
        // itself that its kept axis is out of date.
        c.change(r.wmv);
        const auto x = r.wm.spectrum_xonly();
        ASSERT_EQ(x.size(), c.size) << c.what;
        EXPECT_NEAR(x[0], c.x0, 1e-9) << c.what;
        // With ncols = 9 the axis has ten entries and index 10 does not exist; the 0.0 in those
        // cases is a filler that is not compared.
        if (c.size > 10) {
            EXPECT_NEAR(x[10], c.x10, 1e-9) << c.what;
        }
    }
}

TEST(DriverRow, TcpTimeoutIsFatalReadoutError) {
    Rig r(false,
          [](const QByteArray&) -> std::vector<QByteArray> { return {QByteArray(100, 'a')}; });
    testing::internal::CaptureStderr();
    EXPECT_THROW(r.wm.profile(1000), ReadoutError);
    const std::string err = testing::internal::GetCapturedStderr();
    // A row needs 2592 * 2 = 5184 bytes, and the scripted link delivers 100 and then nothing more.
    EXPECT_NE(err.find("Received 100 of 5184"), std::string::npos) << err;
    EXPECT_NE(err.find("getraw: failed to read spectral data"), std::string::npos);
}

TEST(DriverRow, UsbShortBlockFlushesAndFails) {
    const QByteArray row = ramp(2592);
    Rig r(true, [&](const QByteArray& cmd) -> std::vector<QByteArray> {
        // left counts bytes, so 2592 is half of the row.
        if (cmd == "sfi\n") return {row.left(2592)};
        return {};
    });
    testing::internal::CaptureStderr();
    EXPECT_THROW(r.wm.spectrum(1000), ReadoutError);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("USB communications broke"), std::string::npos);
    EXPECT_NE(err.find("Wanted 5184 bytes, received 2592"), std::string::npos);
    // The row command goes out unchanged (no extra line feed), then the flush.
    ASSERT_EQ(r.link->sent.size(), 2u);
    EXPECT_EQ(r.link->sent[0], QByteArray("sfi\n"));
    EXPECT_EQ(r.link->sent[1], QByteArray("ufl\n"));
}

TEST(DriverBlock, NoDataWhenThePeerStops) {
    // Ten bytes are too few for a block of 400. getrawblock reports this with an empty result, not
    // an exception; microimage turns it into a ReadoutError, as a later test checks.
    Rig r(true, [](const QByteArray&) -> std::vector<QByteArray> { return {QByteArray(10, 'x')}; });
    EXPECT_FALSE(r.wm.getrawblock(400));
    // Over USB the camera commands carry a second line feed, while the row command sfi in the test
    // above does not.
    EXPECT_EQ(r.link->sent[0], QByteArray("cam,bsnap\n\n"));
}

TEST(DriverSubImage, StretchedUpsideDown) {
    // 4 x 2 pixels spanning 100 to 300.
    const QByteArray block = pixels({100, 150, 200, 300, 100, 100, 100, 100});
    Rig r(false, [&](const QByteArray& cmd) -> std::vector<QByteArray> {
        if (cmd == "cam,bsnap\n") return {block};
        return {QByteArray("OK\n")};
    });
    // Different from the 13 passed to subimage, so the last command shows which exposure was
    // restored.
    r.wmv.sw = 9; // the measurement's exposure
    // The window is centred: row 1000 - 1 = 999 goes down to the even 998, and column 1300 - 2 =
    // 1298 down to 1296. Height and width are sent minus one, as 1 and 3. The grey scale then
    // stretches the block's own minimum, 100, to 0 and its maximum, 300, to 255.
    const QImage img = r.wm.subimage(1300, 1000, 4, 2, 13);
    ASSERT_EQ(img.width(), 4);
    ASSERT_EQ(img.height(), 2);
    // First sensor row received becomes the last image row.
    EXPECT_EQ(qGray(img.pixel(0, 1)), 0);
    EXPECT_EQ(qGray(img.pixel(1, 1)), 63); // 50 * 255 / 200 = 63.75 -> 63
    EXPECT_EQ(qGray(img.pixel(3, 1)), 255);
    EXPECT_EQ(qGray(img.pixel(3, 0)), 0);
    const auto sent = r.link->sentText();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], "cam,fov,998,1296,1,3\n");
    EXPECT_EQ(sent[1], "cam,time,13\n");
    EXPECT_EQ(sent[2], "cam,bsnap\n");
    EXPECT_EQ(sent[3], "cam,fov,1000,0,1,2591\n"); // measurement window restored
    EXPECT_EQ(sent[4], "cam,time,9\n");            // and its exposure
}

TEST(DriverSubImage, ShortOrFlatBlockFails) {
    Rig shortRig(false, [](const QByteArray& cmd) -> std::vector<QByteArray> {
        // Six bytes, where 4 x 2 pixels need sixteen.
        if (cmd == "cam,bsnap\n") return {QByteArray(6, '\1')};
        return {QByteArray("OK\n")};
    });
    EXPECT_THROW(shortRig.wm.subimage(1300, 1000, 4, 2, 13), ReadoutError);
    Rig flatRig(false, [](const QByteArray& cmd) -> std::vector<QByteArray> {
        // All pixels are equal, so maximum minus minimum is zero and there is no range to stretch;
        // this has to end as an error before any division by it.
        if (cmd == "cam,bsnap\n") return {pixels({7, 7, 7, 7, 7, 7, 7, 7})};
        return {QByteArray("OK\n")};
    });
    EXPECT_THROW(flatRig.wm.subimage(1300, 1000, 4, 2, 13), ReadoutError);
}

TEST(DriverMicroImage, NearLeftEdgeRestoresWindowAndExposure) {
    std::vector<int> v(400);
    // Pixel values count up in the order of arrival, so a single pixel tells where its row and
    // column ended up.
    for (int k = 0; k < 400; ++k)
        v[static_cast<std::size_t>(k)] = k;
    const QByteArray block = pixels(v);
    Rig r(false, [&](const QByteArray& cmd) -> std::vector<QByteArray> {
        if (cmd == "cam,bsnap\n") return {block};
        return {QByteArray("OK\n")};
    });
    r.wmv.sw = 13;
    r.wmv.sw2dmax = 19753;
    // Column 5 - 10 is negative and is held at 0; row 1001 - 10 = 991 goes down to the even 990.
    // The requested width 99999 is cut to 19753, the value of sw2dmax, not to the limit of the
    // wide measurement window.
    const auto m = r.wm.microimage(5, 1001, 99999);
    EXPECT_EQ(m.col, 0);
    EXPECT_EQ(m.row, 990);
    ASSERT_EQ(m.image.rows(), 20);
    ASSERT_EQ(m.image.cols(), 20);
    EXPECT_EQ(m.image(19, 0), 0);   // first row received is the last image row
    EXPECT_EQ(m.image(0, 19), 399); // last received row is the first image row
    // The image is also kept in wmv.mimg, which is what a later refused window returns.
    EXPECT_EQ(r.wmv.mimg, m.image);
    const auto sent = r.link->sentText();
    const std::vector<std::string> want = {"cam,fov,990,0,19,19\n", "cam,time,19753\n",
                                           "cam,bsnap\n", "cam,fov,1000,0,1,2591\n",
                                           "cam,time,13\n"};
    EXPECT_EQ(sent, want);
}

TEST(DriverMicroImage, RefusedWindowReturnsPreviousImage) {
    Rig r(false, [](const QByteArray& cmd) -> std::vector<QByteArray> {
        if (startsWith(cmd, "cam,fov")) return {QByteArray("ERR\n")};
        return {QByteArray("OK\n")};
    });
    r.wmv.mimg = WmImage16::Constant(20, 20, 42);
    testing::internal::CaptureStderr();
    const auto m = r.wm.microimage(1300, 1000, 13);
    const std::string err = testing::internal::GetCapturedStderr();
    // A refused window is reported on standard error and the old image comes back without an
    // exception. The returned position is still that of the new request: 1300 - 10 = 1290, moved
    // down to 1288, and 1000 - 10 = 990.
    EXPECT_EQ(m.image, r.wmv.mimg);
    EXPECT_EQ(m.col, 1288);
    EXPECT_EQ(m.row, 990);
    EXPECT_EQ(r.link->sent.size(), 1u); // nothing else is sent
    EXPECT_NE(err.find("Software error; microimage; fov response"), std::string::npos);
    EXPECT_NE(err.find("rowstart,colstart,xcentre,fsizex: 990 1288 1300 20"), std::string::npos);
}

TEST(DriverMicroImage, BlockWithoutDataIsAFailedRead) {
    Rig r(true, [](const QByteArray& cmd) -> std::vector<QByteArray> {
        if (cmd == "cam,bsnap\n\n") return {};
        return {QByteArray("OK\n")};
    });
    r.wmv.mimg = WmImage16::Constant(20, 20, 42);
    EXPECT_THROW(r.wm.microimage(1300, 1000, 13), ReadoutError);
    // The kept image may only be replaced once a complete block has arrived.
    EXPECT_EQ(r.wmv.mimg, WmImage16::Constant(20, 20, 42));
    // The measurement window and exposure were restored all the same.
    const auto sent = r.link->sentText();
    // The window comes back before the exposure, so it is the last but one command. at() throws if
    // fewer than two were sent.
    EXPECT_EQ(sent.at(sent.size() - 2), "cam,fov,1000,0,1,2591\n\n");
}

TEST(DriverFullImage, BandsFailedBandBlackAndRestores) {
    // Shared between the commands: the cam,fov reply sets it from the window's first row, and the
    // following cam,bsnap uses it to choose the data. For example row 42 gives 42 / 14 = 3.
    int band = -1;
    Rig r(false, [&](const QByteArray& cmd) -> std::vector<QByteArray> {
        if (startsWith(cmd, "cam,fov,")) {
            const int row0 = cmd.split(',')[2].toInt();
            band = row0 / 14;
            return {QByteArray("OK\n")};
        }
        if (cmd == "cam,bsnap\n") {
            if (band == 3) return {QByteArray(100, '\0')}; // short, then silence
            // Every band gets its own level, so a pixel shows which band it came from.
            std::vector<int> v(2592 * 14, 1000 + band);
            return {pixels(v)};
        }
        if (startsWith(cmd, "cam,")) return {QByteArray("OK\n")};
        return {};
    });
    r.wmv.acquire = true;
    int nbands = 0;
    int progressCalls = 0;
    bool ended = false;
    Wavemeter::FullImageProgress p;
    p.begin = [&](int n) { nbands = n; };
    p.progress = [&](int k) {
        // The callback runs for the failed band too, with band numbers counted from 0 without a
        // gap.
        EXPECT_EQ(k, progressCalls);
        // Measuring is paused while the bands are read, because both use the same window and link;
        // the flag is restored at the end.
        EXPECT_FALSE(r.wmv.acquire);
        ++progressCalls;
    };
    p.end = [&] { ended = true; };
    testing::internal::CaptureStderr();
    const QImage img = r.wm.fullimage(p);
    const std::string err = testing::internal::GetCapturedStderr();
    // 138 bands of 14 rows make up the 1932 rows of the image.
    EXPECT_EQ(nbands, 138);
    EXPECT_EQ(progressCalls, 138);
    EXPECT_TRUE(ended);
    EXPECT_EQ(img.width(), 2592);
    EXPECT_EQ(img.height(), 1932);
    EXPECT_EQ(img.format(), QImage::Format_Grayscale16);
    // Reads the 16-bit value directly; QImage::pixel would reduce it to 8 bits per channel and
    // hide the differences between bands.
    auto px = [&](int x, int y) {
        return reinterpret_cast<const quint16*>(img.constScanLine(y))[x];
    };
    EXPECT_EQ(px(0, 0), 1000);
    EXPECT_EQ(px(2591, 13), 1000);
    // Row 31 lies in band 2. Bands are placed from the top down in the order they are read, unlike
    // subimage, which turns its block upside down.
    EXPECT_EQ(px(5, 14 * 2 + 3), 1002);
    EXPECT_EQ(px(5, 14 * 3 + 3), 0); // the failed band is black
    EXPECT_EQ(px(5, 14 * 4), 1004);
    EXPECT_EQ(px(100, 1931), 1000 + 137);
    EXPECT_NE(err.find("band 3"), std::string::npos) << err;
    EXPECT_TRUE(r.wmv.acquire);
    // The band that timed out put the link out of step: one fresh connection
    // before band 4, nothing of band 3 read into it.
    EXPECT_EQ(r.link->reopens, 1);
    EXPECT_EQ(r.link->sentText().back(), "cam,fov,1000,0,1,2591\n");
}

TEST(DriverFullImage, StopEndsAfterTheBandAndRestoresAcquire) {
    Rig r(false, [&](const QByteArray& cmd) -> std::vector<QByteArray> {
        if (cmd == "cam,bsnap\n") return {QByteArray(2592 * 14 * 2, '\1')};
        return {QByteArray("OK\n")};
    });
    r.wmv.acquire = true;
    int bands = 0;
    // begin and end stay unset, so fullimage has to work with callbacks that are missing.
    Wavemeter::FullImageProgress p;
    p.progress = [&](int k) {
        bands = k + 1;
        if (k == 5) {
            // Called from within the read-out itself, after band 5 is done. The loop ends before
            // the next band, so six bands (0 to 5) are read, yet the image keeps its full height.
            r.wm.cancelbtn();
            EXPECT_TRUE(r.wmv.acquire); // restored at once
        }
    };
    const QImage img = r.wm.fullimage(p);
    EXPECT_EQ(bands, 6);
    EXPECT_EQ(img.height(), 1932);
    EXPECT_TRUE(r.wmv.acquire);
    int blocks = 0;
    for (const auto& s : r.link->sentText())
        blocks += s == "cam,bsnap\n";
    EXPECT_EQ(blocks, 6); // the band being read is completed
}
