// Record file of the measurement: header and data lines (plain and detailed
// formats), the suggested file name, opening a file for recording and the
// stamp a reconnection leaves in it. Formatting is pure; the writers flush
// every line as it is written, so a crash loses nothing already shown.
#pragma once

#include <QString>

#include <QFile>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

class QDateTime;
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

// The open record file. Every write is one or more whole lines, handed to
// the system at once (the file is unbuffered). A write the system cuts short
// (a full disk) is cut back to the end of the last whole line, so the file
// never ends in part of a line that would read as a shorter, valid one. While
// writes fail, the data lines that could not be written are counted; the
// first failure is reported once, with the system's reason, on the error
// stream. When a write succeeds again, the reconnection stamp goes first (and
// the last header lost, if any), so a reader sees the gap, and the count of
// lost lines goes to the error stream, never into the file.
class RecordFile : public QFile {
public:
    explicit RecordFile(const QString& path);
    ~RecordFile() override;

    // Opens for appending (the file is created when missing), unbuffered.
    bool openForAppend();
    // Writes text (whole lines); false when it could not be written whole,
    // the file then ending where it did before.
    bool writeLines(const std::string& text);

    bool failing() const { return failing_; }
    // Data lines that could not be written in the failure going on.
    long long linesLost() const { return lost_; }
    // The system's reason for the last failed write ("No space left on device").
    const std::string& failure() const { return failure_; }

    // The system call that writes; returns the bytes written, fewer than asked
    // with errno set when it fails. Tests replace it to cut writes short.
    std::function<long long(int fd, const char* data, long long size)> rawWrite;
    // The stamp line written when writing works again (without its line feed).
    std::function<std::string()> stamp;
    // Where the failure, the resumption and the count are reported.
    std::ostream* log;

private:
    long long whole_ = 0;   // size of the file up to its last whole line
    bool wroteAny_ = false; // the first write (the header on opening) is the opener's to report
    bool failing_ = false;
    long long lost_ = 0;
    std::string failure_;
    std::string lostHeader_; // the last header line that could not be written
};

// Opening a record file. On success: the open file, whether it existed (then
// it is appended to), and its folder with a trailing separator (the folder is
// created when missing). On failure file is null, error holds the system's
// reason ("Permission denied", "No such file or directory"); folder is set
// when the folder exists or was created.
struct RecordOpen {
    std::unique_ptr<RecordFile> file;
    bool appended = false;
    QString folder;
    std::string error;
};
RecordOpen openRecordFile(const QString& path);

// Whether a record file could be opened at path, tried without keeping it
// (a file the trial created is removed again, a missing folder is left
// uncreated when it cannot be made): none when it can, else the system's
// reason. Start-up asks this before it connects to the instrument.
std::optional<std::string> recordFileProblem(const QString& path);

// Writes text to the open record file and flushes it; false when no file is
// open or the write fails. Failures are reported by the record file itself
// (see RecordFile), once, so callers print nothing.
bool recordWrite(Wmv& wmv, const std::string& text);

// The stamp line a reconnection writes while recording; nothing when not
// recording. The driver's reconnection calls this through its hook with the
// stamp it also prints; the second form stamps the current time.
void recordReconnectStamp(Wmv& wmv, const std::string& stamp);
void recordReconnectStamp(Wmv& wmv);
