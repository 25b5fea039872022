// Record file of the measurement: header and data lines (plain and detailed
// formats), the suggested file name, opening a file for recording and the
// stamp a reconnection leaves in it. Formatting is pure; the writers flush
// every line as it is written, so a crash loses nothing already shown.
#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

class QDateTime;
class QFile;
struct Wmv;

// Unit as written in the header: wavenumbers as "cm-1", other units unchanged.
std::string recordUnitName(const std::string& units);

// What the columns of a data line hold, as the header names them.
struct RecordColumns {
    std::string quantity = "Wavelength"; // "Wavelength", "Frequency" or "Wavenumber"
    std::string units = "nm vac";        // display unit
    std::string widthName = "Width";     // "Width", "Uncertainty" or "FWHM"
    std::string widthUnit = "pm";        // "pm", "GHz" or the wavenumber unit
    double mult = 1.0;                   // display multiplier of value and width
    bool detailed = false;               // debug bit 0
    bool operator==(const RecordColumns& o) const {
        return quantity == o.quantity && units == o.units && widthName == o.widthName &&
               widthUnit == o.widthUnit && mult == o.mult && detailed == o.detailed;
    }
    bool operator!=(const RecordColumns& o) const { return !(*this == o); }
};
// The columns as the readout shows them now: quantity and unit of the
// display unit, the width name with its unit, the multiplier (wave_mult for
// the nm units, 1/wave_mult for THz and wavenumbers) and the format.
RecordColumns recordColumns(const Wmv& wmv);

// Header line, ending in a line feed; every column named with its unit:
// "Time\tWavelength (nm vac)\tWidth (pm)\tTemperature (C)\tPressure (hPa)".
// A multiplier other than 1 follows value and width as " x 2.00". wlm: the
// HighFinesse meter is available (detailed header only).
std::string recordHeader(const RecordColumns& c, bool wlm);

// What one data line holds.
struct RecordValues {
    std::string time;          // "%H:%M:%S" and ".mmm"
    double waveval = 0.0;      // value shown, display unit
    std::string waveUncertStr; // width text shown
    double temp1avg = 0.0;
    double press = 0.0;
    // detailed only
    double waveunc = 0.0;        // raw nm
    double wavelength1d = 0.0;   // raw nm
    double uncorrectedVac = 0.0; // vacuum wavelength of waveunc
    double row2d = 0.0;
    int row = 0;
    double col1d = 0.0;
    double col2d = 0.0;
    double refcorrect = 0.0;
    double refrowf = 0.0;
    std::optional<double> wlm; // HighFinesse reading; none leaves the column out
};
// Data line, ending in a line feed: five fields, or fourteen (fifteen with
// the HighFinesse reading) when detailed.
std::string recordLine(const RecordValues& v, bool detailed);

// Local time of a data line: "%H:%M:%S" followed by "." and three digits of ms.
std::string recordTimeText(const QDateTime& t);
// Suggested file name: "%Y%m%d-%H%M%S.dat" of the local time.
QString suggestedRecordName(const QDateTime& t);
// Reconnection stamp "%y-%m-%d %H:%M:%S.%f" (microseconds) of the local time.
std::string reconnectStamp(std::chrono::system_clock::time_point t);

// Opening a record file. On success: the open file, whether it existed (then
// it is appended to), and its folder with a trailing separator (the folder is
// created when missing). On failure file is null; folder is set when the
// folder exists or was created.
struct RecordOpen {
    std::unique_ptr<QFile> file;
    bool appended = false;
    QString folder;
};
RecordOpen openRecordFile(const QString& path);

// Writes text to the open record file and flushes it; false when no file is
// open or the write fails.
bool recordWrite(Wmv& wmv, const std::string& text);

// The stamp line a reconnection writes while recording; nothing when not
// recording. The driver's reconnection calls this through its hook with the
// stamp it also prints; the second form stamps the current time.
void recordReconnectStamp(Wmv& wmv, const std::string& stamp);
void recordReconnectStamp(Wmv& wmv);
