// Record files named by the date, for a service that records for months:
// "--record /var/lib/vekwave/%Y-%m-%d.dat" writes one file a day, starting
// the next one, with its header, at local midnight (the record's time stamps
// are local times of day, so each file holds exactly one date). A name
// without a date pattern stays one file.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <functional>

class Recorder;

// The name holds a date field: %Y, %m or %d.
bool hasDatePattern(const QString& pattern);
// The name for a day: %Y (four digits), %m and %d (two digits) replaced,
// %% made %, any other text (and any other %x) kept as it is.
QString datedRecordName(const QString& pattern, const QDate& day);

// Keeps the recorder on the file of the current date.
class DatedRecording {
public:
    // Local time now; a test passes its own.
    using Clock = std::function<QDateTime()>;

    DatedRecording(Recorder& recorder, QString pattern, Clock clock = &QDateTime::currentDateTime);
    ~DatedRecording(); // unhooks the recorder
    DatedRecording(const DatedRecording&) = delete;
    DatedRecording& operator=(const DatedRecording&) = delete;

    // Opens the file for today's date (or the plain name) and hooks the
    // recorder so that a line of a new date goes into a new file. False when
    // the file cannot be opened (the recorder has said so).
    bool open();
    // The file for `day` opened unless it is the one open (a plain name: nothing).
    void moveTo(const QDate& day);

    QString currentName() const { return current_; }

private:
    Recorder& recorder_;
    QString pattern_;
    Clock clock_;
    bool dated_;
    QDate day_;
    QString current_;
};
