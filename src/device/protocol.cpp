/*
 * Builds the command texts for the instrument and takes its replies apart. Nothing here keeps
 * state: a caller passes a text to a link itself and hands the answer to a parser. The number
 * parsers strip white space, demand that the whole text is used and return none otherwise;
 * parseRealList and parseCamVars apply that word by word, so one bad word rejects the reply. The
 * binary decoders instead work with as many bytes as there are. Some commands carry their own line
 * feed, while others, such as dac and dis, do not.
 */
#include "device/protocol.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace wmproto {

namespace {

std::string printf_string(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

std::string printf_string(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not the length it wrote, so the result is capped at
    // the 255 characters buf can hold. A formatting error gives an empty string.
    return std::string(buf, n < 0 ? 0 : std::min<std::size_t>(n, sizeof buf - 1));
}

bool isSpace(char c) {
    // The cast is needed because isspace is undefined for negative values, which a plain char from
    // 0x80 on can have.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

QByteArray usbFrame(const std::string& command) {
    QByteArray out = QByteArray::fromStdString(command);
    out.append('\n');
    return out;
}

std::string timeCommand(long sw) {
    return printf_string("cam,time,%ld\n", sw);
}

std::string gainCommand(int d, int m, int g) {
    return printf_string("cam,gain,%d,%d,%d\n", d, m, g);
}

std::string fovCommand(int rowstart, int colstart, int nrows, int ncols) {
    return printf_string("cam,fov,%d,%d,%d,%d\n", rowstart, colstart, nrows, ncols);
}

std::string rowCommand(int row) {
    // Only the parity of the row goes out, not its number.
    return (row % 2 == 0) ? "sfi\n" : "sse\n";
}

Fov fovAround(int row, int colstart, int nrows, int ncols) {
    Fov f;
    // The masks clear low bits: row 101 becomes 100 and column 7 becomes 4. For the offsets,
    // clearing the lowest bit and adding 1 gives an odd number, so 2 becomes 3 and 2591 stays.
    f.rowstart = row & 4094;
    f.colstart = colstart & 4092;
    f.nrows = (nrows & 4094) + 1;
    f.ncols = (ncols & 4094) + 1;
    return f;
}

int windowFirstRow(int yc, int fsizey) {
    return (yc - fsizey / 2) & 4094;
}

int windowFirstCol(int xc, int fsizex, int sensorwidth) {
    const int c = std::max(0, xc - fsizex / 2) & 4092;
    return std::min(c, sensorwidth - fsizex / 2) & 4092;
}

double exposureTimeoutSeconds(double shutter_ms, double multiplier) {
    // 1500 ms with a multiplier of 2 gives 2 x (2 + 3) = 10 s.
    return multiplier * (std::ceil(shutter_ms / 1000.0) + 3.0);
}

int dacCode(double volts) {
    // -2.5 V gives 0, 0 V gives 2047 (from 2047.5) and 2.5 V gives 4095.
    return static_cast<int>(819.0 * (volts + 2.5));
}

std::string dacCommand(double volts) {
    return printf_string("dac,%d", dacCode(volts));
}

std::string temperatureCommand(int sensor) {
    return printf_string("temp,%d\n", sensor);
}

std::string lcdLineCommand(int x, int y, const std::string& text) {
    // The text is joined on after formatting, so the length limit of printf_string does not cut
    // it.
    return printf_string("dis,lin,%d,%d,", x, y) + "\"" + text + "\"";
}

std::string lcdBigLineCommand(int x, int y, const std::string& text) {
    return printf_string("dis,big,%d,%d,", x, y) + "\"" + text + "\"";
}

std::string lcdClearCommand(int y) {
    return printf_string("dis,cle,%d", y);
}

std::string rstrip(const std::string& s) {
    std::size_t e = s.size();
    // Trailing NUL bytes go as well, which isspace alone would leave in place.
    while (e > 0 && (isSpace(s[e - 1]) || s[e - 1] == '\0'))
        --e;
    return s.substr(0, e);
}

std::string strip(const std::string& s) {
    const std::string r = rstrip(s);
    std::size_t b = 0;
    while (b < r.size() && isSpace(r[b]))
        ++b;
    return r.substr(b);
}

std::optional<long> parseDecimal(const std::string& s) {
    const std::string t = strip(s);
    if (t.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    // errno catches a number that does not fit a long. The end pointer catches anything left over,
    // as in "12a" or after a NUL in the middle.
    if (errno != 0 || end != t.c_str() + t.size()) return std::nullopt;
    return v;
}

std::optional<long> parseHex(const std::string& s) {
    const std::string t = strip(s);
    if (t.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 16);
    if (errno != 0 || end != t.c_str() + t.size()) return std::nullopt;
    return v;
}

std::optional<double> parseReal(const std::string& s) {
    const std::string t = strip(s);
    if (t.empty()) return std::nullopt;
    // Hexadecimal floats and "infinity" spellings are not replies of the instrument.
    if (t.find_first_of("xX") != std::string::npos) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size()) return std::nullopt;
    return v;
}

std::optional<std::vector<double>> parseRealList(const std::string& s) {
    std::istringstream in(s);
    std::vector<double> out;
    std::string word;
    while (in >> word) {
        const auto v = parseReal(word);
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<CamVars> parseCamVars(const std::string& s, int sensorwidth, int sensorheight) {
    std::istringstream in(s);
    std::vector<long> v;
    std::string word;
    while (in >> word) {
        const auto n = parseDecimal(word);
        if (!n) return std::nullopt;
        v.push_back(*n);
    }
    if (v.size() != 6) return std::nullopt;
    const auto within = [](long x, long lo, long hi) { return x >= lo && x <= hi; };
    // The offsets are limited by what is left beyond the origin: with 1944 rows and a first row of
    // 100, rows - 1 may be at most 1843.
    if (!within(v[0], 0, sensorheight - 1) || !within(v[1], 0, sensorwidth - 1) ||
        !within(v[2], 0, sensorheight - 1 - v[0]) || !within(v[3], 0, sensorwidth - 1 - v[1]) ||
        !within(v[4], 0, 65535) || !within(v[5], 0, 65535))
        return std::nullopt;
    CamVars c;
    c.rowstart = static_cast<int>(v[0]);
    c.colstart = static_cast<int>(v[1]);
    c.nrows = static_cast<int>(v[2]);
    c.ncols = static_cast<int>(v[3]);
    // An upper half of 1 and a lower half of 5 give 65541.
    c.sw = v[4] * 65536 + v[5];
    return c;
}

std::optional<int> revisionFromSerial(const std::string& serial) {
    if (serial.size() < 2 || !std::isdigit(static_cast<unsigned char>(serial[1])))
        return std::nullopt;
    int rev = serial[1] - '0';
    // With 0 and 5 at positions 1 and 2 the revision is 5; with a 2 at position 1 the next
    // character is not looked at.
    if (rev == 0) {
        if (serial.size() < 3 || !std::isdigit(static_cast<unsigned char>(serial[2])))
            return std::nullopt;
        rev = serial[2] - '0';
    }
    return rev;
}

std::string versionText(int wmversion) {
    // Each part is four bits wide: 38 is 0x26, hence 0, 2 and 6.
    return printf_string("%d.%d.%d", (wmversion >> 8) & 15, (wmversion >> 4) & 15, wmversion & 15);
}

std::string formatReal(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // -0.0 compares equal to 0.0, so only signbit can tell them apart.
    if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
    // Shortest mantissa that reads back exactly.
    char buf[64];
    int prec = 1;
    // Seventeen significant digits identify every double, so the loop finds an exact form by then
    // at the latest.
    for (; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*e", prec - 1, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    const std::string e_text(buf);
    const std::size_t epos = e_text.find('e');
    const int exponent = std::atoi(e_text.c_str() + epos + 1);
    std::string digits;
    for (std::size_t i = 0; i < epos; ++i)
        if (std::isdigit(static_cast<unsigned char>(e_text[i]))) digits += e_text[i];
    const std::string sign = v < 0 ? "-" : "";
    if (exponent < -4 || exponent >= 16) {
        std::string m = digits.substr(0, 1);
        if (digits.size() > 1) m += "." + digits.substr(1);
        return sign + m + printf_string("e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    }
    // Places the decimal point by the exponent. 7.92294203e+02 splits after three digits into
    // 792.294203; 1.5e+03 is filled up with two zeros to 1500.0; 1.2e-04 gets three zeros after
    // the point, 0.00012.
    std::string intpart;
    std::string frac;
    if (exponent < 0) {
        intpart = "0";
        frac = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<int>(digits.size()) <= exponent + 1) {
        intpart = digits + std::string(static_cast<std::size_t>(exponent + 1) - digits.size(), '0');
        frac = "0";
    } else {
        intpart = digits.substr(0, static_cast<std::size_t>(exponent + 1));
        frac = digits.substr(static_cast<std::size_t>(exponent + 1));
    }
    return sign + intpart + "." + frac;
}

std::vector<double> decodeSigned16(const QByteArray& bytes, int count) {
    std::vector<double> out;
    // An odd last byte is no full value and is dropped.
    const int n = std::min(count, static_cast<int>(bytes.size() / 2));
    out.reserve(static_cast<std::size_t>(std::max(n, 0)));
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (int k = 0; k < n; ++k) {
        // The bytes FF FF make 65535, which the cast to int16_t turns into -1. Reading through
        // unsigned char keeps a low byte of 0x80 or more from setting the upper bits.
        const auto u = static_cast<std::uint16_t>(p[2 * k] | (p[2 * k + 1] << 8));
        out.push_back(static_cast<double>(static_cast<std::int16_t>(u)));
    }
    return out;
}

std::vector<std::uint16_t> decodeUnsigned16(const QByteArray& bytes, int count) {
    std::vector<std::uint16_t> out;
    const int n = std::min(count, static_cast<int>(bytes.size() / 2));
    out.reserve(static_cast<std::size_t>(std::max(n, 0)));
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (int k = 0; k < n; ++k)
        out.push_back(static_cast<std::uint16_t>(p[2 * k] | (p[2 * k + 1] << 8)));
    return out;
}

std::vector<std::uint8_t> displayPixels(const QByteArray& dump) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(lcdWidth * lcdHeight), 0);
    // Byte 130 is page 1, column 2; its bit 3 sets row 11, at index 11 x 128 + 2 = 1410. Pixels
    // missing from a short dump stay 0 and surplus bytes are ignored.
    const int n = std::min(static_cast<int>(dump.size()), lcdDumpBytes);
    for (int k = 0; k < n; ++k) {
        const int page = k / lcdWidth;
        const int col = k % lcdWidth;
        const auto byte = static_cast<unsigned char>(dump[k]);
        for (int b = 0; b < 8; ++b)
            if (byte & (1u << b)) px[static_cast<std::size_t>((8 * page + b) * lcdWidth + col)] = 1;
    }
    return px;
}

std::optional<std::string> matchInstrumentPort(const std::vector<SerialPortDesc>& ports) {
    const std::string want = instrumentPortDescription;
    for (const auto& p : ports) {
        // Where the system lists maker and product apart, the description alone lacks the wanted
        // text, so the joined form is searched too.
        const std::string both = p.manufacturer + " " + p.description;
        if (p.description.find(want) != std::string::npos || both.find(want) != std::string::npos)
            return p.location.empty() ? p.name : p.location;
    }
    return std::nullopt;
}

std::optional<std::string> firstExternalIpv4(const std::vector<std::string>& addresses) {
    for (const auto& a : addresses) {
        // rfind limited to position 0 is a test of the beginning only; a "127." further on does
        // not count.
        if (a.rfind("127.", 0) == 0) continue;
        if (a.find(':') != std::string::npos) // IPv6
            continue;
        return a;
    }
    return std::nullopt;
}

} // namespace wmproto
