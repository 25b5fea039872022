// The front-panel display: a 128 x 64 one-bit bitmap in eight pages of 128
// bytes (bit 0 of byte page*128+column is the top pixel row of the page).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace orvemu {

class Display {
public:
    static constexpr int kWidth = 128;
    static constexpr int kHeight = 64;
    static constexpr int kPages = 8;

    // Text in the small font (5 x 7 in a 6 x 8 cell) at pixel column x of text line y.
    void drawText(int x, int line, const std::string& utf8);
    // Text in the large font (each pixel doubled: 12 x 16 cells), lines y and y + 1.
    void drawBigText(int x, int line, const std::string& utf8);
    // Blanks text line y (one page).
    void clearLine(int line);
    void clear();

    bool pixel(int x, int y) const;
    void setPixel(int x, int y, bool on);
    // The 1024-byte memory image.
    const std::array<std::uint8_t, kWidth * kPages>& dump() const { return mem_; }

private:
    void drawGlyph(int x, int top, unsigned char c, int scale);
    std::array<std::uint8_t, kWidth * kPages> mem_{};
};

// Five column bytes (bit 0 top) of a printable ASCII character; '?' for others.
const std::uint8_t* glyph5x7(unsigned char c);

} // namespace orvemu
