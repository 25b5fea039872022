// Readout text of a measurement: the value in the display unit with its
// width or uncertainty, as the readout, the width field and the instrument's
// front panel show them. Pure: reads the state record, changes nothing.
#pragma once

#include <string>

struct Wmv;
struct Reading;

struct WaveStr {
    std::string readout;    // rich text for the readout label
    std::string title;      // readout group title, e.g. "Wavelength (nm vac)"
    std::string lcd;        // front-panel text (one decimal more than the readout)
    double value = 0.0;     // the value shown, in the display unit
    std::string width;      // width or uncertainty text
    std::string widthTitle; // width group title, e.g. "Width (pm)"
};

// The text of the value a reading carries (shown: a good Reading; null or
// one without a value gives the blank readout), with the display settings of
// wmv (unit, width name, multiplier, relative mode, extra digit).
// c1: readout colour, c2: colour of the extra digit (both "#rrggbb").
WaveStr makeWaveStr(const Wmv& wmv, const Reading* shown, const std::string& c1,
                    const std::string& c2);
// The same for the value the state record holds (wavelength, widths, air).
WaveStr makeWaveStr(const Wmv& wmv, const std::string& c1, const std::string& c2);

// printf-style formatting into a std::string.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
