// Wavemeter: temperatures, pressure, analogue output, front-panel display.
#include "device/wavemeter.h"

#include "device/errors.h"
#include "device/protocol.h"

#include <iostream>

namespace {
// Reads the instrument's sensors and drives its display by short text commands, each followed by a
// read of the reply. Temperatures go through robust_sendrecv() and so survive a link failure; the
// other readings get one exchange and fall back to no value or a fixed default. dac() and the
// display writers let a LinkError pass to the caller.
std::optional<double> readTemperatureReply(const std::optional<std::string>& reply) {
    if (reply)
        if (const auto v = wmproto::parseReal(*reply)) return v;
    std::cerr << "Failed to read temperature; error "
              << (reply ? "reply is not a number" : "no reply") << std::endl;
    std::cerr << "Communications failure; tempStr is |" << reply.value_or("") << "|" << std::endl;
    return std::nullopt;
}
} // namespace

// Only link failures are retried: a reply that arrives but is not a number gives no value at once.
std::optional<double> Wavemeter::temperature(int sensor) {
    return readTemperatureReply(robust_sendrecv(wmproto::temperatureCommand(sensor), 25));
}

std::optional<double> Wavemeter::tempavg() {
    return readTemperatureReply(robust_sendrecv("tavg\n", 25));
}

std::optional<double> Wavemeter::pressure() {
    std::string reply;
    try {
        // The text goes out exactly as written, "%f" included; nothing here formats it. After a
        // time-out no retry follows, but the next bsend() resyncs the link first.
        reply = exchange("pressure,%f", 256);
    } catch (const LinkError& e) {
        std::cerr << "Failed to read pressure; error " << e.what() << std::endl;
        return std::nullopt;
    }
    const auto v = wmproto::parseReal(reply);
    if (!v)
        std::cerr << "Failed to read pressure; error reply is not a number: |"
                  << wmproto::rstrip(reply) << "|" << std::endl;
    return v;
}

void Wavemeter::dac(double volts) {
    bsend(wmproto::dacCommand(volts));
    // The reply's content is not used, but it must be read, or the next command would take it for
    // its own answer.
    brecv(20);
}

double Wavemeter::tboot() {
    try {
        // A reply that is not a number falls through to the default without a message; callers
        // cannot tell that 22.0 from a measured one.
        if (const auto v = wmproto::parseReal(exchange("tboot", 256))) return *v;
    } catch (const LinkError& e) {
        std::cerr << "Failed to read initial temperature; error " << e.what() << std::endl;
    }
    return 22.0;
}

long Wavemeter::ontime() {
    try {
        // As in tboot(), an unparsable reply silently ends in the default, here 0.
        if (const auto v = wmproto::parseDecimal(exchange("ontime", 256))) return *v;
    } catch (const LinkError& e) {
        std::cerr << "Failed to read running time; error " << e.what() << std::endl;
    }
    return 0;
}

void Wavemeter::lcd_line(int x, int y, const std::string& text) {
    bsend(wmproto::lcdLineCommand(x, y, text));
    brecv(20);
}

void Wavemeter::lcd_bigline(int x, int y, const std::string& text) {
    bsend(wmproto::lcdBigLineCommand(x, y, text));
    brecv(20);
}

void Wavemeter::lcd_clear_line(int y) {
    bsend(wmproto::lcdClearCommand(y));
    brecv(20);
}

QImage Wavemeter::lcd_grab() {
    QByteArray dump;
    try {
        bsend("disp,dump");
        // One receive may bring only part of the dump. Each round asks just for the rest: after
        // 100 bytes, for lcdDumpBytes - 100.
        while (dump.size() < wmproto::lcdDumpBytes)
            dump += byterecv(wmproto::lcdDumpBytes - dump.size());
    } catch (const LinkError& e) {
        throw ReadoutError(std::string("Unable to read the display: ") + e.what());
    }
    const auto px = wmproto::displayPixels(dump);
    QImage img(wmproto::lcdWidth, wmproto::lcdHeight, QImage::Format_Mono);
    // An indexed image needs its two colours in the table before setPixel() may use index 1.
    img.setColorCount(2);
    img.setColor(0, qRgb(0, 0, 0));
    img.setColor(1, qRgb(255, 255, 255));
    // A new QImage holds uninitialised memory, and the loop below sets lit pixels only.
    img.fill(0);
    // px is row-major: at a width of 128, row 2, column 5 is element 2 * 128 + 5 = 261. setPixel()
    // takes the column first.
    for (int r = 0; r < wmproto::lcdHeight; ++r)
        for (int c = 0; c < wmproto::lcdWidth; ++c)
            if (px[static_cast<std::size_t>(r * wmproto::lcdWidth + c)]) img.setPixel(c, r, 1);
    return img;
}
