// Reading a series of readings for the stability statistics: a vekwave
// record file (header lines, data lines, reconnection stamps) or plain
// numbers, one per line. Pure: text in, series out.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace stats {

// What the readings are, which decides how they become fractional frequency.
enum class Quantity {
    Unknown,    // no unit known: deviations stay in the readings' own unit
    Wavelength, // nm (vacuum, air or raw): frequency goes as 1 / value
    Frequency,  // THz
    Wavenumber, // cm-1: proportional to frequency
};

// The unit named by a record header column or by --unit: "nm vac", "nm air",
// "nm raw", "nm", "THz", "cm-1" (also the superscript form). Unknown text:
// Quantity::Unknown.
Quantity quantityOf(const std::string& unit);

struct Series {
    std::vector<double> t;           // seconds since the first reading of the day
    std::vector<double> v;           // the readings
    std::vector<std::size_t> breaks; // indices where a new stretch begins (after a
                                     // stamp, header or unreadable line)
    std::string unit;                // from the header, or empty
    bool timed = false;              // time stamps came from the file
};

struct ReadOptions {
    int column = 2;             // 1-based column of a record file
    std::optional<double> tau0; // interval of plain numbers (default 1 s)
};

// Reads the whole stream. Errors (a unit that changes within the file, a
// column the file does not have) are reported in `error` with the line number.
struct ReadResult {
    Series series;
    std::string error;
};
ReadResult readSeries(std::istream& in, const ReadOptions& opt);

// Seconds of a record time "HH:MM:SS.mmm"; none when the text is not one.
std::optional<double> recordSeconds(const std::string& text);

// Fractional frequency deviations of the readings from their mean frequency,
// and the mean frequency-like reference used (mean wavelength in nm, mean
// frequency in THz, mean wavenumber in cm-1). For Quantity::Unknown the
// readings minus their mean.
struct Fractional {
    std::vector<double> y;
    double reference = 0.0;
};
Fractional toFractional(const std::vector<double>& v, Quantity q);

// Factor from a fractional deviation to an absolute one: pm for wavelengths,
// MHz for frequencies and wavenumbers; 1 for Quantity::Unknown.
double absoluteScale(Quantity q, double reference);
// Name of the absolute unit: "pm", "MHz" or "" (the readings' own).
std::string absoluteUnit(Quantity q);

} // namespace stats
