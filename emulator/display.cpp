/*
 * Renders text into a one-bit bitmap held as page-ordered bytes. Both text methods reduce the
 * string to one-byte glyph codes, move the pen by a fixed cell width and leave the drawing to
 * drawGlyph, which writes through setPixel. Bounds are checked there, so text running past an edge
 * is cut off and never wraps.
 */
#include "display.h"

#include <vector>

namespace orvemu {

namespace {

// One character per code point; characters outside ASCII show as '?'.
std::vector<unsigned char> toGlyphs(const std::string& utf8) {
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // A continuation byte adds nothing, so a two-byte character such as "é" yields one '?' and
        // takes one cell.
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80)
            out.push_back(b);
        else if ((b & 0xC0) != 0x80) // lead byte of a multi-byte sequence
            out.push_back('?');
    }
    return out;
}

} // namespace

bool Display::pixel(int x, int y) const {
    if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return false;
    // Pixel (3, 10) is bit 2 of byte 1 * 128 + 3 = 131.
    return (mem_[(y / 8) * kWidth + x] >> (y % 8)) & 1;
}

void Display::setPixel(int x, int y, bool on) {
    if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return;
    auto& byte = mem_[(y / 8) * kWidth + x];
    const auto bit = static_cast<std::uint8_t>(1u << (y % 8));
    byte = on ? (byte | bit) : (byte & ~bit);
}

void Display::drawGlyph(int x, int top, unsigned char c, int scale) {
    const std::uint8_t* g = glyph5x7(c);
    // The whole cell is written, so new text replaces what was there.
    for (int col = 0; col < 6; ++col)
        for (int row = 0; row < 8; ++row) {
            // Column 5 is the blank gap between characters; testing col first keeps g[5] from
            // being read.
            const bool on = col < 5 && ((g[col] >> row) & 1);
            for (int sx = 0; sx < scale; ++sx)
                for (int sy = 0; sy < scale; ++sy)
                    setPixel(x + col * scale + sx, top + row * scale + sy, on);
        }
}

void Display::drawText(int x, int line, const std::string& utf8) {
    int cx = x;
    for (unsigned char c : toGlyphs(utf8)) {
        drawGlyph(cx, line * 8, c, 1);
        cx += 6;
    }
}

void Display::drawBigText(int x, int line, const std::string& utf8) {
    int cx = x;
    for (unsigned char c : toGlyphs(utf8)) {
        drawGlyph(cx, line * 8, c, 2);
        cx += 12;
    }
}

void Display::clearLine(int line) {
    if (line < 0 || line >= kPages) return;
    for (int x = 0; x < kWidth; ++x)
        mem_[line * kWidth + x] = 0;
}

void Display::clear() {
    mem_.fill(0);
}

} // namespace orvemu
