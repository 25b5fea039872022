// Every reader of the instrument's replies, on any bytes a link can deliver:
// numbers, hexadecimal words, lists, "cam,vars", the serial number, pixel rows
// and the front-panel dump. A reader answers a value or nothing; a value it
// answers keeps the promises the driver relies on.
#include "device/protocol.h"
#include "fuzz_check.h"

#include <QByteArray>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));

    (void)wmproto::parseDecimal(text);
    (void)wmproto::parseHex(text);
    (void)wmproto::parseReal(text);
    (void)wmproto::parseRealList(text);
    (void)wmproto::revisionFromSerial(text);
    FUZZ_CHECK(wmproto::strip(text).size() <= text.size());

    if (const auto v = wmproto::parseCamVars(text)) {
        FUZZ_CHECK(v->rowstart >= 0 && v->colstart >= 0 && v->nrows >= 0 && v->ncols >= 0);
        FUZZ_CHECK(v->rowstart + v->nrows < 1944 && v->colstart + v->ncols < 2592);
        FUZZ_CHECK(v->sw >= 0);
    }
    if (const auto r = wmproto::revisionFromSerial(text)) FUZZ_CHECK(*r >= 0 && *r <= 9);

    // Pixel rows: one value per whole pair of bytes, at most the count asked for.
    const int count = static_cast<int>(size % 4096);
    const auto s16 = wmproto::decodeSigned16(bytes, count);
    const auto u16 = wmproto::decodeUnsigned16(bytes, count);
    FUZZ_CHECK(s16.size() <= static_cast<std::size_t>(count) && s16.size() <= size / 2);
    FUZZ_CHECK(u16.size() == s16.size());

    const auto px = wmproto::displayPixels(bytes);
    FUZZ_CHECK(px.empty() ||
               px.size() == static_cast<std::size_t>(wmproto::lcdWidth * wmproto::lcdHeight));
    return 0;
}
