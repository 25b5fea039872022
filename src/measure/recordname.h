// Record files named by the date, for a service that records for months:
// "--record /var/lib/vekwave/%Y-%m-%d.dat" writes one file a day, starting
// the next one, with its header, at local midnight (the record's time stamps
// are local times of day, so each file holds exactly one date). A name
// without a date pattern stays one file.
//
// Recording never stops unseen: a file that cannot be opened (at start, at
// midnight) is tried again every kRecordRetry, and recording resumes by
// itself when it opens. Meanwhile the record file's state (Wmv::recording)
// says "not writing" and counts the data lines lost; one line on the log
// says recording stopped, with the reason, and one that it resumed, with the
// count, and a stamp line in the file marks the gap.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>

class Recorder;
struct Wmv;

// How often a record file that cannot be opened is tried again.
inline constexpr std::chrono::seconds kRecordRetry{5};

// The name holds a date field: %Y, %m or %d.
bool hasDatePattern(const QString& pattern);
// The name for a day: %Y (four digits), %m and %d (two digits) replaced,
// %% made %, any other text (and any other %x) kept as it is.
QString datedRecordName(const QString& pattern, const QDate& day);

// Keeps the recorder on the file of the current date, and on a file at all.
class DatedRecording {
public:
    // Local time now; a test passes its own.
    using Clock = std::function<QDateTime()>;
    // Monotonic time for the retry interval; a test passes its own.
    using Monotonic = std::function<std::chrono::steady_clock::time_point()>;

    DatedRecording(Wmv& wmv, Recorder& recorder, QString pattern,
                   Clock clock = &QDateTime::currentDateTime,
                   Monotonic monotonic = &std::chrono::steady_clock::now);
    ~DatedRecording(); // unhooks the recorder
    DatedRecording(const DatedRecording&) = delete;
    DatedRecording& operator=(const DatedRecording&) = delete;

    // Opens the file for today's date (or the plain name) and hooks the
    // recorder, so that a line of a new date goes into a new file and a file
    // that could not be opened is tried again. True when the file is open;
    // when not, recording is asked for and retried all the same.
    bool open();
    // The file for `day` opened unless it is the one open (a plain name: nothing).
    void moveTo(const QDate& day);
    // From the host's loop: the retry when it is due, even while no line
    // comes (the next day's file waits for the first line of that day, so a
    // late line of the day before never lands in it).
    void poll();

    QString currentName() const { return current_; }
    // The file could not be opened and is being retried.
    bool stopped() const { return stopped_; }

    // Where the lines on stopping and resuming go (standard output).
    std::ostream* log;

private:
    // Tries the current file; reports a change between open and stopped.
    void attempt();
    void retryIfDue();

    Wmv& wmv_;
    Recorder& recorder_;
    QString pattern_;
    Clock clock_;
    Monotonic mono_;
    bool dated_;
    QDate day_;
    QString current_;
    bool stopped_ = false;
    std::chrono::steady_clock::time_point nextTry_{};
    std::uint64_t lostAtStop_ = 0;
};
