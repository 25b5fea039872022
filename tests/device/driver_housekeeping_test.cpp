// Temperatures, pressure, analogue output and front-panel display, on a scripted link.
#include "device/errors.h"
#include "device/wavemeter.h"
#include "support/scripted_rig.h"

#include <gtest/gtest.h>

namespace {

using Rig = ScriptedRig;

// The search goes on one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

} // namespace

TEST(DriverTemperature, ReadingsAndFailedSensor) {
    // The first argument selects the transport, false for TCP and true for USB. The pairs are the
    // script: a command and the reply it gets.
    Rig r(false, {{"temp,1\n", "23.5\n"}, {"temp,2\n", "-300.0\n"}, {"tavg\n", "22.25\n"}});
    EXPECT_DOUBLE_EQ(*r.wm.temperature(1), 23.5);
    EXPECT_DOUBLE_EQ(*r.wm.temperature(2), -300.0); // a value: the sensor reports failure
    EXPECT_DOUBLE_EQ(*r.wm.tempavg(), 22.25);
}

TEST(DriverTemperature, FiveFailuresOverUsbGiveNoReading) {
    // With an empty script no command is answered, so every attempt fails.
    Rig r(true, {});
    // Capturing has to start before the call, since the messages are written while it runs.
    testing::internal::CaptureStderr();
    const auto t = r.wm.temperature(1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(t);
    EXPECT_EQ(count(err, "Device failed to respond to command temp,1"), 5);
    EXPECT_NE(err.find("Failed to read temperature; error "), std::string::npos);
    EXPECT_NE(err.find("Communications failure; tempStr is ||"), std::string::npos);
    // Each attempt: the command with its extra line feed, then the flush.
    ASSERT_EQ(r.link->sent.size(), 10u);
    // Attempt k takes entries 2k and 2k + 1, so the last one, k = 4, uses entries 8 and 9 of the
    // ten.
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(r.link->sent[static_cast<std::size_t>(2 * k)], QByteArray("temp,1\n\n"));
        EXPECT_EQ(r.link->sent[static_cast<std::size_t>(2 * k + 1)], QByteArray("ufl\n"));
    }
}

TEST(DriverTemperature, NotANumberIsNoReading) {
    Rig r(false, {{"temp,1\n", "garbage\n"}});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(r.wm.temperature(1));
    const std::string err = testing::internal::GetCapturedStderr();
    // The reply is shown between bars with its line feed still attached, so the bar closes on the
    // next line.
    EXPECT_NE(err.find("tempStr is |garbage\n|"), std::string::npos);
}

TEST(DriverPressure, SentVerbatimAndFailureIsNoReading) {
    Rig r(false, {{"pressure,%f", "1001.25\n"}});
    EXPECT_DOUBLE_EQ(*r.wm.pressure(), 1001.25);
    // The characters %f are part of the command itself and go out unchanged. They are not a place
    // for a number to be filled in.
    EXPECT_EQ(r.link->sentText(), std::vector<std::string>{"pressure,%f"});
    Rig dead(false, {});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dead.wm.pressure());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to read pressure; error "),
              std::string::npos);
}

// Unlike temperature and pressure, these two always give a number: 22.0 and 0 stand in for a
// reading that failed. "12.5" is not a whole number, so ontime gives 0 and not 12. A silent link
// leads to the same values and also leaves a message for each.
TEST(DriverBoot, DefaultsWhenUnreadable) {
    Rig r(false, {{"tboot", "abc\n"}, {"ontime", "12.5\n"}});
    EXPECT_DOUBLE_EQ(r.wm.tboot(), 22.0);
    EXPECT_EQ(r.wm.ontime(), 0);
    Rig ok(false, {{"tboot", "24.5\n"}, {"ontime", "345\n"}});
    EXPECT_DOUBLE_EQ(ok.wm.tboot(), 24.5);
    EXPECT_EQ(ok.wm.ontime(), 345);
    Rig dead(false, {});
    testing::internal::CaptureStderr();
    EXPECT_DOUBLE_EQ(dead.wm.tboot(), 22.0);
    EXPECT_EQ(dead.wm.ontime(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to read initial temperature; error "), std::string::npos);
    EXPECT_NE(err.find("Failed to read running time; error "), std::string::npos);
}

TEST(DriverDac, Codes) {
    Rig r(false, {});
    for (double v : {-2.5, 0.0, 2.5, 1.0})
        r.wm.dac(v);
    // The codes fit (v + 2.5) / 5 * 4095 with the fraction dropped: 0 V gives 2047.5 and so 2047,
    // and 1 V gives 2866.5 and so 2866.
    const std::vector<std::string> want = {"dac,0", "dac,2047", "dac,4095", "dac,2866"};
    EXPECT_EQ(r.link->sentText(), want);
}

TEST(DriverDisplay, TextCommands) {
    Rig r(true, {});
    r.wm.lcd_bigline(0, 3, "780.241 nm");
    r.wm.lcd_line(0, 2, "W2001101140601");
    r.wm.lcd_clear_line(4);
    ASSERT_EQ(r.link->sent.size(), 3u);
    // The text travels in double quotes, and over USB a line feed ends the command.
    EXPECT_EQ(r.link->sent[0], QByteArray("dis,big,0,3,\"780.241 nm\"\n"));
    EXPECT_EQ(r.link->sent[1], QByteArray("dis,lin,0,2,\"W2001101140601\"\n"));
    EXPECT_EQ(r.link->sent[2], QByteArray("dis,cle,4\n"));
}

TEST(DriverDisplay, GrabAssemblesDumpAndMapsBits) {
    // One byte holds eight pixels of a column, lowest bit on top, and 128 bytes make a band of
    // eight rows: 128 * 64 / 8 = 1024 bytes. The first byte, 0x81, has bits 0 and 7 set and lights
    // rows 0 and 7 of column 0.
    QByteArray dump(1024, '\0');
    dump[0] = static_cast<char>(0x81);
    dump[3 * 128 + 64] = static_cast<char>(0x10); // column 64, row 3*8+4
    auto l =
        std::make_unique<FakeLink>(false, [&](const QByteArray& cmd) -> std::vector<QByteArray> {
            // The dump arrives in pieces of 300, 500 and 224 bytes, so the driver has to go on
            // receiving until it has all 1024.
            if (cmd == "disp,dump") return {dump.left(300), dump.mid(300, 500), dump.mid(800)};
            return {};
        });
    Wmv wmv;
    Wavemeter wm(wmv);
    wm.setLink(std::move(l));
    const QImage img = wm.lcd_grab();
    ASSERT_EQ(img.width(), 128);
    ASSERT_EQ(img.height(), 64);
    int lit = 0;
    // Adding up every pixel shows that nothing is lit besides the three points checked below.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x)
            lit += img.pixelIndex(x, y);
    EXPECT_EQ(lit, 3);
    EXPECT_EQ(img.pixelIndex(0, 0), 1);
    EXPECT_EQ(img.pixelIndex(0, 7), 1);
    EXPECT_EQ(img.pixelIndex(64, 28), 1);
}

TEST(DriverDisplay, ShortDumpFails) {
    auto l = std::make_unique<FakeLink>(false, [](const QByteArray&) -> std::vector<QByteArray> {
        return {QByteArray(100, '\0')};
    });
    Wmv wmv;
    Wavemeter wm(wmv);
    wm.setLink(std::move(l));
    // A dump cut off at 100 of 1024 bytes raises an error instead of giving a partly filled image.
    EXPECT_THROW(wm.lcd_grab(), ReadoutError);
}

// The same command goes out unchanged over TCP and with one more line feed over USB, even if it
// already ends in one.
TEST(DriverLink, BsendFramesByTransport) {
    Rig tcp(false, {});
    tcp.wm.bsend("temp,0\n");
    EXPECT_EQ(tcp.link->sent[0], QByteArray("temp,0\n"));
    Rig usb(true, {});
    usb.wm.bsend("temp,0\n");
    EXPECT_EQ(usb.link->sent[0], QByteArray("temp,0\n\n"));
}

TEST(DriverLink, UndecodableReplyFailsTheReceive) {
    auto l = std::make_unique<FakeLink>(false, [](const QByteArray&) -> std::vector<QByteArray> {
        // The bytes 0xff and 0xfe never occur in valid UTF-8, so this reply cannot be turned into
        // text.
        return {QByteArray("\xff\xfe\n", 3)};
    });
    Wmv wmv;
    Wavemeter wm(wmv);
    wm.setLink(std::move(l));
    wm.bsend("ver");
    // Sending succeeds, and the error appears only when the reply is fetched.
    EXPECT_THROW(wm.brecv(32), LinkError);
}
