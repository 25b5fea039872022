// Recording of the measurement into the record file, without widgets: the
// measurement widget's Record box and the headless service both record
// through this. Formats and the file itself are in record.h.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>

struct Wmv;
struct Reading;

class Recorder {
public:
    explicit Recorder(Wmv& wmv) : wmv_(wmv) {}

    // Opens path (appended to when it exists; its folder created and kept as
    // datadir), prints "Writing to new file <path>" or "Appending to file
    // <path>" and writes the header; recording is then on. On failure prints
    // "Failed to open file <path>: <the system's reason>", leaves no file open
    // and returns false.
    bool open(const QString& path);
    // What tryOpen did: opened (appended to an existing file or a new one),
    // or not, with the system's reason.
    struct Opened {
        bool ok = false;
        bool appended = false;
        std::string reason;
    };
    // open() without a word: the caller reports. On failure no file is open
    // and recording is off, but the recording stays asked for (the record
    // file's state says "not writing"), so a caller that keeps trying shows
    // the gap.
    Opened tryOpen(const QString& path);
    // Flushes and closes the file; recording off and no longer asked for.
    void close();

    // Header line for the columns as they are now.
    void writeHeader();
    // One data line of reading r (WmProfile_Record): only for a good reading,
    // and only once per reading; a new header first when what a column holds
    // changed. The value and width columns are the readout's text of r.
    void line(const Reading& r);

    // Called before a data line with the reading's time (seconds since 1970);
    // it may open another file (a dated record moving to the next day).
    std::function<void(double)> beforeLine;

    // HighFinesse reference wavemeter for the detailed record (empty: none).
    std::function<bool()> WLM_load;
    std::function<std::optional<double>()> WLM_getwavelength;

private:
    bool header();
    void closeFile();
    // The record file's state after a write of a data line (ok: written).
    void noteLine(bool ok);

    Wmv& wmv_;
    // The header the last one written described.
    std::string headerKey_;
    // Time of the reading the last line holds (none since the file opened).
    std::optional<double> lastRecorded_;
};
