// The driver against the instrument emulator orvemu, over TCP and over its
// pseudo-terminal ("USB"), with the emulator's fault injections.
#include "device/errors.h"
#include "device/wavemeter.h"
#include "support/orvemu_process.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {

// "%y-%m-%d %H:%M:%S.%f": 99-99-99 99:99:99.999999
bool isStamp(const std::string& s) {
    // The length is compared first, so the loop can index both strings together. A 9 in the form
    // accepts any digit, so 23:59:75 would pass: this checks the layout, not whether the time
    // exists. The cast is needed because isdigit is undefined for negative char values.
    const std::string form = "99-99-99 99:99:99.999999";
    if (s.size() != form.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (form[i] == '9' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != form[i])
            return false;
    return true;
}

// The search resumes one character after each hit, not after the whole match, so overlapping
// occurrences count too: "aa" is found twice in "aaa".
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// Member order matters: the emulator starts first, then the settings, then the driver that works
// on those same settings. Destruction runs in reverse, so the driver goes before its emulator is
// stopped. The tests check emu.ok() before anything else, since a failed start leaves port 0.
struct TcpRig {
    OrvemuProcess emu;
    Wmv wmv;
    Wavemeter wm{wmv};
    // The receive time-out is 3 s times the multiplier, so the default 0.2 gives up after 0.6 s
    // and keeps the fault tests quick.
    explicit TcpRig(int seed = 1, double multiplier = 0.2) : emu(seed) {
        wmv.ip = "127.0.0.1";
        wmv.port = emu.port();
        wmv.timeout_multiplier = multiplier;
    }
    void open() { wm.connect(*wmv.ip, wmv.port); }
};

struct UsbRig {
    OrvemuProcess emu;
    Wmv wmv;
    Wavemeter wm{wmv};
    explicit UsbRig(int seed = 1) : emu(seed, {}, true) {
        wmv.usb = true;
        wmv.usb_port = emu.ptyPath();
    }
};

// The first of several equal maxima wins, and an empty vector gives 0. For a full-width row the
// index is the sensor column itself.
std::size_t argmax(const std::vector<double>& y) {
    return static_cast<std::size_t>(std::max_element(y.begin(), y.end()) - y.begin());
}

} // namespace

TEST(EmulatorTcp, StartupSequenceAndSpectrum) {
    TcpRig r(3, 1.0);
    ASSERT_TRUE(r.emu.ok());
    testing::internal::CaptureStdout();
    r.open();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Attempting to connect to wavemeter at IP:port = 127.0.0.1:" +
                       std::to_string(r.wmv.port)),
              std::string::npos);
    // The number packs two version digits, one per four bits: 86 is 5 * 16 + 6, which reads
    // "0.5.6".
    EXPECT_EQ(r.wm.getwmv(), 86);
    EXPECT_EQ(r.wm.getverstring(), "0.5.6");
    r.wmv.wmversion = 86;
    r.wm.camfov(r.wmv.row);
    EXPECT_EQ(r.wm.camgain(0, 0, 8), "OK\n");
    EXPECT_GT(r.wm.tboot(), 0.0);
    EXPECT_GE(r.wm.ontime(), 0);
    const auto t1 = r.wm.temperature(1);
    ASSERT_TRUE(t1);
    EXPECT_GT(*t1, 0.0);
    // The values land in the shared settings object rather than in a return value, so the checks
    // below read r.wmv. Later steps, such as the wavelength range, come after this load.
    r.wm.geteeprom(false);
    EXPECT_EQ(r.wmv.wmrev, 2);
    EXPECT_EQ(r.wmv.row, 1000);
    EXPECT_EQ(r.wmv.refrow, 1400);
    EXPECT_DOUBLE_EQ(r.wmv.maxshutter, 400.0);
    ASSERT_EQ(r.wmv.qcal.size(), 4u);
    EXPECT_EQ(r.wmv.dev_unitstr, "vac");
    r.wm.updateWaveRange();
    EXPECT_LT(r.wmv.minlambda, r.wmv.maxlambda);
    r.wm.camtime(r.wmv.shutter, r.wmv.ncols);
    EXPECT_EQ(r.wmv.sw, 13);
    const auto s = r.wm.spectrum(r.wmv.row);
    // The window setting ncols is 2591, one less than the 2592 values that a row delivers.
    ASSERT_EQ(s.y.size(), 2592u);
    // The line sits where the emulator says it is.
    std::istringstream truth(r.emu.command("emu,truth"));
    // The wavelength is read only to get past it to the column. If the reply held no numbers, col
    // would stay near 0 and the peak comparison would expose it.
    double vac = 0, col = 0;
    truth >> vac >> col;
    EXPECT_NEAR(static_cast<double>(argmax(s.y)), col, 3.0);
    const auto p = r.wm.pressure();
    ASSERT_TRUE(p);
    EXPECT_GT(*p, 900.0);
}

TEST(EmulatorTcp, ImagesDisplayAndDac) {
    TcpRig r(4, 1.0);
    ASSERT_TRUE(r.emu.ok());
    r.open();
    r.wm.geteeprom(false);
    r.wm.camfov(r.wmv.row);
    const auto s = r.wm.spectrum(r.wmv.row);
    const int col = static_cast<int>(argmax(s.y));
    // The exposure limit for images is derived from maxshutter, so this has to follow geteeprom,
    // which loads that value.
    r.wmv.sw2dmax = static_cast<int>(r.wm.tms_to_sw(r.wmv.maxshutter, r.wmv.fitwidth));
    const auto m = r.wm.microimage(col, r.wmv.row, r.wmv.sw);
    EXPECT_EQ(m.row, 990);
    // The mask clears the two lowest bits, making the start a multiple of 4: a line at column 1300
    // gives 1290, then 1288. There is no clamp in this formula, so it holds only when the line is
    // at least 10 columns from the left edge.
    EXPECT_EQ(m.col, ((col - 10) & 4092));
    EXPECT_GT(m.image.maxCoeff(), 400); // dark level is about 170
    const QImage sub = r.wm.subimage(col, r.wmv.row, 40, 40, r.wmv.sw);
    EXPECT_EQ(sub.width(), 40);
    const QImage full = r.wm.fullimage();
    ASSERT_EQ(full.height(), 1932);
    const auto* line = reinterpret_cast<const quint16*>(full.constScanLine(1000));
    EXPECT_GT(*std::max_element(line, line + 2592), 1000);
    // The measurement window is back.
    std::istringstream vars(r.emu.command("cam,vars"));
    // Starting from -1 keeps an empty reply from looking like a valid row. The side connection
    // asks the emulator itself, so the check does not depend on what the driver remembers.
    int row0 = -1;
    vars >> row0;
    EXPECT_EQ(row0, 1000);

    r.wm.lcd_clear_line(2);
    r.wm.lcd_line(0, 2, "W2001101140601");
    const QImage lcd = r.wm.lcd_grab();
    // Pixel indices are 0 or 1 here, so their sum is the number of lit pixels. The bound is loose
    // on purpose: it shows that text was drawn without fixing the font.
    int lit = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x)
            lit += lcd.pixelIndex(x, y);
    EXPECT_GT(lit, 20);

    // The output has 4095 steps over a span of 5, about 0.0012 each. The tolerance of 0.002
    // therefore allows for the value being cut to a whole step.
    r.wm.dac(1.0);
    EXPECT_NEAR(std::stod(r.emu.command("emu,dac")), 1.0, 0.002);
}

TEST(EmulatorUsb, PtyLinkSequence) {
    UsbRig r(5);
    ASSERT_TRUE(r.emu.ok());
    testing::internal::CaptureStdout();
    // The link type comes from wmv.usb and the path from wmv.usb_port, both set by the rig. The
    // captured message proves that the pseudo-terminal was used.
    r.wm.connect("", 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Attempting to connect to wavemeter via USB port " + r.emu.ptyPath()),
              std::string::npos);
    EXPECT_NE(out.find("Connected to "), std::string::npos);
    EXPECT_EQ(r.wm.getwmv(), 86);
    r.wm.camfov(1000);
    const auto t = r.wm.temperature(1);
    ASSERT_TRUE(t);
    const auto s = r.wm.spectrum(1000);
    EXPECT_EQ(s.y.size(), 2592u);
    EXPECT_GT(*std::max_element(s.y.begin(), s.y.end()), 500.0);
    // The commands ending in a line feed are followed by an empty line that the
    // instrument ignores: the link stays in step.
    EXPECT_EQ(r.wm.robust_sendrecv("temp,0\n", 25).has_value(), true);
    // A stray reply left over from the previous command would be taken as the version here, so
    // this exact match shows that none was waiting.
    EXPECT_EQ(r.wm.getverstring(), "0.5.6");
}

TEST(EmulatorUsb, ReplyThatNeverComes) {
    UsbRig r(6);
    ASSERT_TRUE(r.emu.ok());
    testing::internal::CaptureStdout();
    r.wm.connect("", 0);
    testing::internal::GetCapturedStdout();
    // The fault is armed over a side TCP connection, so the USB link under test carries no extra
    // traffic. Five replies are withheld, as many as the driver's attempts at one temperature
    // read, so that read fails and the next one finds the emulator answering.
    ASSERT_EQ(r.emu.command("emu,stall,5"), "OK");
    testing::internal::CaptureStderr();
    const auto t = r.wm.temperature(1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(t);
    EXPECT_EQ(count(err, "Device failed to respond to command temp,1"), 5) << err;
    EXPECT_NE(err.find("Failed to read temperature; error "), std::string::npos);
    // The link is in step again afterwards.
    EXPECT_TRUE(r.wm.temperature(1));
}

TEST(EmulatorUsb, ShortBlock) {
    UsbRig r(7);
    ASSERT_TRUE(r.emu.ok());
    testing::internal::CaptureStdout();
    r.wm.connect("", 0);
    testing::internal::GetCapturedStdout();
    r.wm.camfov(1000);
    ASSERT_EQ(r.emu.command("emu,short"), "OK");
    testing::internal::CaptureStderr();
    // A row is 2592 values of 2 bytes, 5184 in all, and the emulator sends half of it. The driver
    // must throw instead of returning a short spectrum whose columns would look valid.
    EXPECT_THROW(r.wm.spectrum(1000), ReadoutError);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("USB communications broke"), std::string::npos);
    EXPECT_NE(err.find("Wanted 5184 bytes, received 2592"), std::string::npos);
    // After the flush the next row reads whole.
    EXPECT_EQ(r.wm.spectrum(1000).y.size(), 2592u);
}

TEST(EmulatorUsb, PortThatDoesNotOpenIsFatal) {
    Wmv wmv;
    wmv.usb = true;
    wmv.usb_port = "/nonexistent/ttyACM9";
    Wavemeter wm(wmv);
    // No real exit status is -1, so the later comparison with 1 shows that the handler ran. The
    // handler and the exception are both expected: the first carries the exit status, the second
    // unwinds the caller.
    int status = -1;
    wm.onFatal = [&](const FatalLinkError& e) { status = e.exitStatus(); };
    testing::internal::CaptureStdout();
    EXPECT_THROW(wm.connect("", 0), FatalLinkError);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("Failed to connect via USB"), std::string::npos);
}

TEST(EmulatorTcp, RefusedConnection) {
    int port = 0;
    {
        // Letting an emulator pick the port and then stopping it yields a port number that was
        // just free, instead of a fixed one that some other service might hold.
        OrvemuProcess emu(8);
        ASSERT_TRUE(emu.ok());
        port = emu.port();
    } // stopped: nothing listens there now
    Wmv wmv;
    wmv.timeout_multiplier = 0.5;
    Wavemeter wm(wmv);
    testing::internal::CaptureStdout();
    EXPECT_THROW(wm.connect("127.0.0.1", port), ConnectError);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Failed to connect to 127.0.0.1 " + std::to_string(port)),
              std::string::npos);
}

TEST(EmulatorTcp, StalledReplyReconnects) {
    TcpRig r(9);
    ASSERT_TRUE(r.emu.ok());
    // Standard output stays captured until after the read, because the reconnection prints its
    // connection message there as well.
    testing::internal::CaptureStdout();
    r.open();
    ASSERT_EQ(r.emu.command("emu,stall,1"), "OK");
    testing::internal::CaptureStderr();
    const auto t = r.wm.temperature(1);
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    // Unlike the USB case, where five failures end in an empty result, one unanswered command over
    // TCP leads to a reconnection, and the same call still returns a temperature.
    ASSERT_TRUE(t);
    EXPECT_EQ(count(err, "Device failed to respond to command temp,1"), 1);
    EXPECT_NE(err.find("attempting reset (up to 15 seconds)."), std::string::npos);
    EXPECT_NE(err.find("Reconnected"), std::string::npos);
}

TEST(EmulatorTcp, DroppedConnectionComesBackWithFieldOfView) {
    TcpRig r(10);
    ASSERT_TRUE(r.emu.ok());
    testing::internal::CaptureStdout();
    r.open();
    r.wm.camfov(1000);
    std::string stamp;
    r.wmv.record = true;
    // The stamp handed to the recorder is kept so that it can be compared with the one in the
    // error text. Both must be the same string, or a recording could not be matched to its log.
    r.wm.recordStamp = [&](const std::string& s) { stamp = s; };
    // Someone else moves the window, then every connection drops.
    ASSERT_EQ(r.emu.command("cam,fov,200,0,1,2591"), "OK");
    // The reply is not checked, since this command cuts the connections, the one it arrives on
    // included.
    r.emu.command("emu,drop");
    testing::internal::CaptureStderr();
    const auto t = r.wm.temperature(1);
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(t) << err;
    EXPECT_NE(err.find("Reconnected"), std::string::npos);
    std::istringstream vars(r.emu.command("cam,vars"));
    int row0 = -1;
    vars >> row0;
    EXPECT_EQ(row0, 1000);
    // This check has to accompany the search below: an empty stamp would still be found in front
    // of the message text.
    EXPECT_TRUE(isStamp(stamp)) << stamp;
    EXPECT_NE(err.find(stamp + " attempting reset (up to 15 seconds)."), std::string::npos);
    EXPECT_EQ(r.wm.spectrum(1000).y.size(), 2592u);
}

TEST(EmulatorTcp, StoppedEmulatorEndsTheProgram) {
    TcpRig r(11);
    ASSERT_TRUE(r.emu.ok());
    testing::internal::CaptureStdout();
    r.open();
    // A stopped process keeps its listening socket, and the kernel can still complete connections
    // to it. Connecting is therefore no proof of recovery; only an answered command is.
    r.emu.pause();
    int status = -1;
    r.wm.onFatal = [&](const FatalLinkError& e) { status = e.exitStatus(); };
    testing::internal::CaptureStderr();
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(r.wm.robust_sendrecv("temp,1\n", 25), FatalLinkError);
    const qint64 ms = clock.elapsed();
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    r.emu.resume();
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("Unable to regain connection."), std::string::npos);
    EXPECT_EQ(err.find("Reconnected"), std::string::npos);
    // The lower bound shows that the full 15 s of retries were used. The other 7 s leave room for
    // the first time-out and for an attempt already running when the period ends.
    EXPECT_GE(ms, 15000);
    EXPECT_LT(ms, 22000);
}

TEST(EmulatorTcp, ReconnectionSucceedingOnTheThirdAttempt) {
    TcpRig r(12);
    ASSERT_TRUE(r.emu.ok());
    testing::internal::CaptureStdout();
    r.open();
    // The command and the first two field-of-view commands of the reconnection
    // stay unanswered; the third attempt goes through after two 1 s pauses.
    ASSERT_EQ(r.emu.command("emu,stall,3"), "OK");
    testing::internal::CaptureStderr();
    QElapsedTimer clock;
    clock.start();
    const auto t = r.wm.temperature(1);
    const qint64 ms = clock.elapsed();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(t) << err;
    EXPECT_EQ(count(err, "Reconnected"), 1);
    // One message comes from open() and three from the attempts to reconnect, while "Reconnected"
    // appears only for the attempt that succeeded.
    EXPECT_EQ(count(out, "Attempting to connect to wavemeter"), 1 + 3);
    // Two pauses of 1 s set the minimum. Three time-outs of 0.6 s bring the expected total to
    // about 3.8 s, well under the upper limit.
    EXPECT_GE(ms, 2000);
    EXPECT_LT(ms, 8000);
    std::istringstream vars(r.emu.command("cam,vars"));
    int row0 = -1;
    vars >> row0;
    EXPECT_EQ(row0, 1000);
}
