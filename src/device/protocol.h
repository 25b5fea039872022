// Instrument protocol of the ORV wavemeter: command texts and reply parsing.
// Pure functions, no link and no state record: everything here is tested on
// byte strings (tests/device/protocol_test.cpp).
#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wmproto {

// ---- framing ---------------------------------------------------------------

// A command as it goes out over the USB serial link: one line feed appended
// (so a command already ending in a line feed is followed by an empty line).
QByteArray usbFrame(const std::string& command);

// ---- sensor commands -------------------------------------------------------

std::string timeCommand(long sw);                                         // "cam,time,%ld\n"
std::string gainCommand(int d, int m, int g);                             // "cam,gain,%d,%d,%d\n"
std::string fovCommand(int rowstart, int colstart, int nrows, int ncols); // "cam,fov,..\n"
std::string rowCommand(int row); // "sfi\n" for an even row, "sse\n" for an odd one
inline const char* blockCommand() {
    return "cam,bsnap\n";
}

// Field of view around a row: even first row, first column a multiple of 4,
// odd row and column offsets (so the window spans an even count of each).
struct Fov {
    int rowstart = 0;
    int colstart = 0;
    int nrows = 1;
    int ncols = 2591;
    int bufsize() const { return (nrows + 1) * (ncols + 1); }
};
Fov fovAround(int row, int colstart, int nrows, int ncols);

// Origin of a small image window of fsizex x fsizey pixels centred on (xc, yc).
int windowFirstRow(int yc, int fsizey);
int windowFirstCol(int xc, int fsizex, int sensorwidth);

// Link read time-out after an exposure change, seconds:
// multiplier x (exposure in s rounded up to a whole number, plus 3).
double exposureTimeoutSeconds(double shutter_ms, double multiplier);

// ---- housekeeping commands -------------------------------------------------

int dacCode(double volts);                  // 819 (v + 2.5), fraction dropped towards zero
std::string dacCommand(double volts);       // "dac,%d"
std::string temperatureCommand(int sensor); // "temp,%d\n"
std::string lcdLineCommand(int x, int y, const std::string& text);    // dis,lin,x,y,"text"
std::string lcdBigLineCommand(int x, int y, const std::string& text); // dis,big,x,y,"text"
std::string lcdClearCommand(int y);                                   // dis,cle,y

// ---- reply parsing ---------------------------------------------------------

std::string rstrip(const std::string& s);
std::string strip(const std::string& s);

// Whole text (surrounding white space ignored) as a number; nothing else may follow.
std::optional<long> parseDecimal(const std::string& s);
std::optional<long> parseHex(const std::string& s);
std::optional<double> parseReal(const std::string& s); // "nan" reads as NaN
std::optional<std::vector<double>> parseRealList(const std::string& s);

// Reply of "cam,vars": first row, first column, rows - 1, columns - 1, and the
// shutter width in two 16-bit halves.
struct CamVars {
    int rowstart = 0;
    int colstart = 0;
    int nrows = 0;
    int ncols = 0;
    long sw = 0;
};
// Six decimal integers: first row, first column, rows - 1, columns - 1, upper
// and lower 16 bits of the shutter width. None unless the window lies on the
// sensor (sensorwidth x sensorheight) and each half of the width is 0..65535.
std::optional<CamVars> parseCamVars(const std::string& s, int sensorwidth = 2592,
                                    int sensorheight = 1944);

// Hardware revision from the serial number: the digit at position 1, or at
// position 2 when that one is 0.
std::optional<int> revisionFromSerial(const std::string& serial);

// Firmware version number written as major.minor.patch (38 -> "0.2.6").
std::string versionText(int wmversion);

// Real written as the shortest decimal text that reads back as the same
// double ("792.294203", "-1.2002195e-07", "0.0"; exponent form below 1e-4
// and from 1e16 on).
std::string formatReal(double v);

// ---- binary replies --------------------------------------------------------

// Little-endian 16-bit pixel values; count values are decoded (missing bytes
// give no value).
std::vector<double> decodeSigned16(const QByteArray& bytes, int count);
std::vector<std::uint16_t> decodeUnsigned16(const QByteArray& bytes, int count);

// Front-panel display dump: 8 pages of 128 bytes, bit b of byte page*128+col is
// pixel (col, 8*page+b). Returns 64 rows of 128 values 0/1, row after row.
constexpr int lcdWidth = 128;
constexpr int lcdHeight = 64;
constexpr int lcdDumpBytes = lcdWidth * lcdHeight / 8;
std::vector<std::uint8_t> displayPixels(const QByteArray& dump);

// ---- host look-ups ---------------------------------------------------------

struct SerialPortDesc {
    std::string name;         // as listed (COM5, ttyACM0)
    std::string location;     // the path that opens it (/dev/ttyACM0, or COM5)
    std::string description;  // e.g. "STMicroelectronics Virtual COM Port"
    std::string manufacturer; // e.g. "STMicroelectronics" (Linux splits the text)
};
constexpr const char* instrumentPortDescription = "STMicroelectronics Virtual COM Port";
// Location of the first port whose description, or manufacturer and
// description together, names the instrument's virtual COM port.
std::optional<std::string> matchInstrumentPort(const std::vector<SerialPortDesc>& ports);

// First IPv4 address that does not begin with "127.".
std::optional<std::string> firstExternalIpv4(const std::vector<std::string>& addresses);

} // namespace wmproto
