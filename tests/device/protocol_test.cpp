// Command texts and reply parsing of the instrument protocol, on byte strings.
#include "device/protocol.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace wmproto;

TEST(ProtocolCommands, TextsAreByteExact) {
    EXPECT_EQ(timeCommand(13), "cam,time,13\n");
    EXPECT_EQ(timeCommand(5499), "cam,time,5499\n");
    EXPECT_EQ(gainCommand(0, 1, 63), "cam,gain,0,1,63\n");
    EXPECT_EQ(fovCommand(1000, 0, 1, 2591), "cam,fov,1000,0,1,2591\n");
    EXPECT_EQ(temperatureCommand(1), "temp,1\n");
    // The display commands carry no line feed, unlike the camera and temperature ones, and the
    // text is wrapped in quotes.
    EXPECT_EQ(lcdLineCommand(0, 2, "W2001"), "dis,lin,0,2,\"W2001\"");
    EXPECT_EQ(lcdBigLineCommand(0, 3, "780.24"), "dis,big,0,3,\"780.24\"");
    EXPECT_EQ(lcdClearCommand(4), "dis,cle,4");
    EXPECT_STREQ(blockCommand(), "cam,bsnap\n");
}

// One line feed is added whether or not the command already has one, so "temp,0\n" leaves with two
// and "tboot" with one.
TEST(ProtocolCommands, UsbFrameAppendsOneLineFeed) {
    EXPECT_EQ(usbFrame("temp,0\n"), QByteArray("temp,0\n\n"));
    EXPECT_EQ(usbFrame("tboot"), QByteArray("tboot\n"));
}

TEST(ProtocolCommands, RowCommandFollowsParity) {
    // Windows start on even rows, so parity tells which row of the pair is wanted: 1000 is the
    // first, 1001 the second.
    EXPECT_EQ(rowCommand(1000), "sfi\n");
    EXPECT_EQ(rowCommand(1001), "sse\n");
    EXPECT_EQ(rowCommand(0), "sfi\n");
}

TEST(ProtocolCommands, DacCodes) {
    // The cases fit (v + 2.5) * 819 with the fraction cut off: 0.0 gives 2047.5 and so 2047, and
    // 1.0 gives 2866.5 and so 2866. Rounding to nearest would fail both.
    const struct {
        double v;
        int code;
    } cases[] = {{-2.5, 0}, {0.0, 2047}, {2.5, 4095}, {1.0, 2866}};
    for (const auto& c : cases) {
        EXPECT_EQ(dacCode(c.v), c.code) << c.v;
        EXPECT_EQ(dacCommand(c.v), "dac," + std::to_string(c.code));
    }
}

TEST(ProtocolFov, EvenRowsAndColumns) {
    const Fov a = fovAround(1000, 0, 1, 2591);
    const Fov b = fovAround(1001, 0, 1, 2591);
    EXPECT_EQ(a.rowstart, 1000);
    EXPECT_EQ(b.rowstart, 1000);
    EXPECT_EQ(a.nrows, 1);
    EXPECT_EQ(a.ncols, 2591);
    // This is 5184, the byte count that the driver expects for one full-width row.
    EXPECT_EQ(a.bufsize(), 2 * 2592);
    // Odd offsets from any input, and applying the rule again changes nothing.
    const Fov c = fovAround(7, 6, 4, 100);
    // Starts move down and sizes move up: row 7 becomes 6, column 6 becomes 4 (a multiple of 4),
    // and the sizes 4 and 100 become 5 and 101.
    EXPECT_EQ(c.rowstart, 6);
    EXPECT_EQ(c.colstart, 4);
    EXPECT_EQ(c.nrows, 5);
    EXPECT_EQ(c.ncols, 101);
    const Fov d = fovAround(c.rowstart, c.colstart, c.nrows, c.ncols);
    EXPECT_EQ(d.nrows, c.nrows);
    EXPECT_EQ(d.ncols, c.ncols);
}

TEST(ProtocolFov, SmallWindowOrigin) {
    // Half the window size is subtracted, then the result drops to an even row: 1001 - 10 is 991,
    // giving 990, and 1003 - 10 is 993, giving 992.
    EXPECT_EQ(windowFirstRow(1000, 20), 990);
    EXPECT_EQ(windowFirstRow(1001, 20), 990);
    EXPECT_EQ(windowFirstRow(1003, 20), 992);
    EXPECT_EQ(windowFirstCol(5, 20, 2592), 0); // near the left edge
    // Columns drop to a multiple of 4 instead of 2: 1300 - 10 is 1290, giving 1288.
    EXPECT_EQ(windowFirstCol(1300, 20, 2592), 1288);
    EXPECT_EQ(windowFirstCol(2590, 20, 2592), 2580); // clamp to width - half, multiple of 4
}

TEST(ProtocolTimeouts, ExposureTimeoutFormula) {
    // The results fit 3 s plus the exposure in ms rounded up to whole seconds, all times the
    // multiplier. 1000 ms adds 1 s, but 1000.5 ms adds 2, so (3 + 2) * 2 is 10. With no exposure
    // only the 3 s remain.
    EXPECT_DOUBLE_EQ(exposureTimeoutSeconds(400.0, 1.0), 4.0);
    EXPECT_DOUBLE_EQ(exposureTimeoutSeconds(1.0, 1.0), 4.0);
    EXPECT_DOUBLE_EQ(exposureTimeoutSeconds(1000.0, 1.0), 4.0);
    EXPECT_DOUBLE_EQ(exposureTimeoutSeconds(1000.5, 2.0), 10.0);
    EXPECT_DOUBLE_EQ(exposureTimeoutSeconds(0.0, 2.0), 6.0);
}

TEST(ProtocolParse, Numbers) {
    EXPECT_EQ(parseHex("3E8\n"), 1000);
    EXPECT_EQ(parseHex("190"), 400);
    EXPECT_FALSE(parseHex("xyz"));
    EXPECT_FALSE(parseHex(""));
    EXPECT_EQ(parseDecimal("86\r\n"), 86);
    // The whole text must be a number. Stopping at the point would turn 12.5 into a plausible 12.
    EXPECT_FALSE(parseDecimal("12.5"));
    EXPECT_FALSE(parseDecimal("Unknown command\n"));
    EXPECT_DOUBLE_EQ(*parseReal("21.5\n"), 21.5);
    EXPECT_DOUBLE_EQ(*parseReal("-1.2002195e-07"), -1.2002195e-07);
    // "nan" counts as a successful parse, so a caller that needs a finite value has to test for it
    // separately.
    EXPECT_TRUE(std::isnan(*parseReal("nan\n")));
    EXPECT_FALSE(parseReal("OK\n"));
    // The C library's strtod would read this as 16, so hexadecimal has to be turned away
    // explicitly.
    EXPECT_FALSE(parseReal("0x10"));
    EXPECT_FALSE(parseReal("   "));
    const auto q = parseRealList("792.294203 -0.00844491786 -1.2002195e-07 0\n");
    ASSERT_TRUE(q);
    ASSERT_EQ(q->size(), 4u);
    EXPECT_DOUBLE_EQ((*q)[1], -0.00844491786);
    // One bad item rejects the whole list, so a caller is not handed a shortened set of
    // coefficients.
    EXPECT_FALSE(parseRealList("1.0 abc"));
}

TEST(ProtocolParse, CamVars) {
    const auto a = parseCamVars("1000 0 1 2591 0 13\n");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->rowstart, 1000);
    EXPECT_EQ(a->colstart, 0);
    EXPECT_EQ(a->nrows, 1);
    EXPECT_EQ(a->ncols, 2591);
    EXPECT_EQ(a->sw, 13);
    // The exposure arrives as two 16-bit halves, high one first: 1 * 65536 + 4 is 65540.
    EXPECT_EQ(parseCamVars("1000 0 1 2591 1 4")->sw, 65540);
    EXPECT_FALSE(parseCamVars("1000 0 1 2591 0"));
    EXPECT_FALSE(parseCamVars("1000 0 1 2591 0 x"));
    // Sizes that do not fit the 2592 x 1944 sensor, or a width half beyond 16 bits.
    for (const char* bad :
         {"1000 0 1 -1 0 13", "1000 0 -5 2591 0 13", "-1 0 1 2591 0 13", "1000 0 1 2147483647 0 13",
          "1000 0 1 2592 0 13", "1000 1 1 2591 0 13", "1944 0 0 2591 0 13", "1943 0 1 2591 0 13",
          "1000 0 1 2591 -1 13", "1000 0 1 2591 0 65536"})
        EXPECT_FALSE(parseCamVars(bad)) << bad;
    // Sizes are one less than the number of rows or columns, so start plus size may reach the last
    // index: 1943 + 0 and 0 + 2591 here, 0 + 1943 and 2588 + 3 below. Both halves at 65535 are
    // still accepted, a value too large for a signed 32-bit integer.
    EXPECT_TRUE(parseCamVars("1943 0 0 2591 65535 65535"));
    EXPECT_TRUE(parseCamVars("0 2588 1943 3 0 1"));
    EXPECT_TRUE(parseCamVars("500 0 1 1295 0 13", 1296, 972));
    EXPECT_FALSE(parseCamVars("1000 0 1 1295 0 13", 1296, 972)); // row beyond a smaller sensor
}

TEST(ProtocolParse, RevisionFromSerial) {
    EXPECT_EQ(revisionFromSerial("W1001101140601"), 1);
    EXPECT_EQ(revisionFromSerial("W2001101140601"), 2);
    // The first digit after the W is 0 here and the revision is taken from the next one. A serial
    // number without a digit there gives no value, not revision 0.
    EXPECT_EQ(revisionFromSerial("W0301101140601"), 3);
    EXPECT_FALSE(revisionFromSerial("W"));
    EXPECT_FALSE(revisionFromSerial("WX"));
}

TEST(ProtocolParse, VersionText) {
    // High and low four bits become the last two parts: 38 is 2 * 16 + 6, and 55 is 3 * 16 + 7.
    EXPECT_EQ(versionText(38), "0.2.6");
    EXPECT_EQ(versionText(37), "0.2.5");
    EXPECT_EQ(versionText(55), "0.3.7");
    EXPECT_EQ(versionText(68), "0.4.4");
    EXPECT_EQ(versionText(86), "0.5.6");
}

TEST(ProtocolParse, StripKeepsInnerText) {
    EXPECT_EQ(rstrip("OK\r\n"), "OK");
    EXPECT_EQ(strip("\n vac \n"), "vac");
    // The explicit length 4 keeps the zero byte in the string. It is stripped like trailing white
    // space, while the inner space stays.
    EXPECT_EQ(rstrip(std::string("a b\0", 4)), "a b");
}

TEST(ProtocolFormat, ShortestRoundTripText) {
    // Whole numbers keep a ".0", and the exponent form starts below 0.0001 and at 1e16, with at
    // least two exponent digits.
    const struct {
        double v;
        const char* text;
    } cases[] = {{792.294203, "792.294203"},
                 {-1.2002195e-07, "-1.2002195e-07"},
                 {0.0, "0.0"},
                 {1.0, "1.0"},
                 {-0.00844491786, "-0.00844491786"},
                 {0.0001, "0.0001"},
                 {0.00001, "1e-05"},
                 {1e16, "1e+16"},
                 {123456789012345.0, "123456789012345.0"},
                 {0.1, "0.1"},
                 {21.5, "21.5"},
                 {1.25, "1.25"},
                 {100.0, "100.0"}};
    for (const auto& c : cases) {
        EXPECT_EQ(formatReal(c.v), c.text);
        // The comparison is exact, with no tolerance: reading the text back must give the
        // identical double.
        EXPECT_EQ(std::strtod(formatReal(c.v).c_str(), nullptr), c.v);
    }
    EXPECT_EQ(formatReal(std::nan("")), "nan");
}

TEST(ProtocolBinary, Decode16) {
    // The length is given because the literal contains a zero byte. Values are little-endian: ff
    // 0f is 0x0fff, or 4095, and ff ff is -1 signed but 65535 unsigned. Seven bytes hold only
    // three values although four are requested.
    const QByteArray bytes("\x01\x00\xff\x0f\xff\xff\x34", 7);
    const auto s = decodeSigned16(bytes, 4);
    ASSERT_EQ(s.size(), 3u); // the odd byte is no value
    EXPECT_EQ(s[0], 1.0);
    EXPECT_EQ(s[1], 4095.0);
    EXPECT_EQ(s[2], -1.0);
    const auto u = decodeUnsigned16(bytes, 2);
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[1], 4095);
    EXPECT_EQ(decodeUnsigned16(bytes, 3)[2], 65535);
}

TEST(ProtocolBinary, DisplayDumpBitLayout) {
    // Each byte covers eight rows of one column, lowest bit on top. The byte index is page * 128 +
    // column and the row is page * 8 + bit, so 0x02 in page 1 is row 8 + 1 = 9.
    QByteArray dump(lcdDumpBytes, '\0');
    dump[0] = static_cast<char>(0x81);             // page 0, column 0: rows 0 and 7
    dump[128 + 5] = static_cast<char>(0x02);       // page 1, column 5: row 9
    dump[7 * 128 + 127] = static_cast<char>(0x80); // page 7, column 127: row 63
    const auto px = displayPixels(dump);
    // The decoded pixels run row by row, unlike the dump, which runs page by page.
    auto at = [&](int col, int row) { return px[static_cast<std::size_t>(row * lcdWidth + col)]; };
    int lit = 0;
    for (auto p : px)
        lit += p;
    EXPECT_EQ(lit, 4);
    EXPECT_EQ(at(0, 0), 1);
    EXPECT_EQ(at(0, 7), 1);
    EXPECT_EQ(at(5, 9), 1);
    EXPECT_EQ(at(127, 63), 1);
    EXPECT_EQ(at(1, 0), 0);
}

TEST(ProtocolHost, InstrumentPortMatch) {
    // The maker's name may stand in its own field, as for ttyACM0, or inside the description, as
    // for ttyACM1. The first match in list order wins, so it is erased below to let the second be
    // found.
    std::vector<SerialPortDesc> ports = {
        {"ttyS0", "/dev/ttyS0", "", ""},
        {"ttyACM0", "/dev/ttyACM0", "Virtual COM Port", "STMicroelectronics"},
        {"ttyACM1", "/dev/ttyACM1", "STMicroelectronics Virtual COM Port", ""}};
    EXPECT_EQ(matchInstrumentPort(ports), "/dev/ttyACM0");
    ports.erase(ports.begin() + 1);
    EXPECT_EQ(matchInstrumentPort(ports), "/dev/ttyACM1");
    ports.pop_back();
    EXPECT_FALSE(matchInstrumentPort(ports));
    EXPECT_FALSE(matchInstrumentPort({}));
    // Without a device path the port name is returned instead.
    EXPECT_EQ(matchInstrumentPort({{"COM5", "", "STMicroelectronics Virtual COM Port (COM5)", ""}}),
              "COM5");
}

TEST(ProtocolHost, FirstExternalAddress) {
    EXPECT_EQ(firstExternalIpv4({"127.0.1.1", "10.0.0.5", "192.168.1.2"}), "10.0.0.5");
    EXPECT_FALSE(firstExternalIpv4({"127.0.0.1"}));
    EXPECT_FALSE(firstExternalIpv4({}));
}
