// Record files named by the date: the name of a day, and a recording that
// crosses local midnight starting the next day's file with its header, while
// a plain name stays one file; a file that cannot be opened (at start, at
// midnight) retried on the injected clock until recording resumes by itself,
// the gap counted, said once each way and stamped in the file.
#include "core/wmv.h"
#include "core/wmvreading.h"
#include "measure/record.h"
#include "measure/recorder.h"
#include "measure/recordname.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <sstream>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> linesOf(const QString& path) {
    QFile f(path);
    std::vector<std::string> out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (!l.isEmpty()) out.push_back(l.toStdString());
    return out;
}

double localSeconds(int y, int mo, int d, int h, int mi, int s, int ms) {
    return static_cast<double>(
               QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms)).toMSecsSinceEpoch()) /
           1000.0;
}

// One good reading handed to the recorder at local time t.
void recordAt(Wmv& wmv, Recorder& rec, double t, double value) {
    wmv.last_good_time = t;
    wmv.looptime = t;
    wmv.wavelength = value; // a good reading: only those get a line
    wmv.reading_reason = ReadingReason::good;
    wmv.waveval = value;
    rec.line(makeReading(wmv));
}

} // namespace

TEST(RecordName, DateFieldsOfTheName) {
    const QDate day(2026, 3, 4);
    const struct {
        const char* pattern;
        bool dated;
        const char* name;
    } cases[] = {
        {"/var/lib/vekwave/%Y-%m-%d.dat", true, "/var/lib/vekwave/2026-03-04.dat"},
        {"rec-%Y%m%d", true, "rec-20260304"},
        {"%d.%m.dat", true, "04.03.dat"},
        {"readings.dat", false, "readings.dat"},
        {"100%%-%Y.dat", true, "100%-2026.dat"},
        {"100%%d.dat", false, "100%d.dat"}, // an escaped percent sign, not a day
        {"odd%q%", false, "odd%q%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasDatePattern(c.pattern), c.dated) << c.pattern;
        EXPECT_EQ(datedRecordName(c.pattern, day).toStdString(), c.name) << c.pattern;
    }
}

TEST(DatedRecording, MidnightStartsTheNextDaysFileWithItsHeader) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Wmv wmv;
    Recorder rec(wmv);
    DatedRecording recording(wmv, rec, dir.filePath("%Y-%m-%d.dat"),
                             [] { return QDateTime(QDate(2026, 3, 14), QTime(23, 59, 58)); });
    ASSERT_TRUE(recording.open());
    recordAt(wmv, rec, localSeconds(2026, 3, 14, 23, 59, 59, 500), 780.1);
    recordAt(wmv, rec, localSeconds(2026, 3, 15, 0, 0, 0, 200), 780.2);
    recordAt(wmv, rec, localSeconds(2026, 3, 15, 0, 0, 1, 200), 780.3);
    rec.close();

    const auto first = linesOf(dir.filePath("2026-03-14.dat"));
    const auto second = linesOf(dir.filePath("2026-03-15.dat"));
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(first[0].rfind("Time\t", 0), 0u) << first[0];
    EXPECT_EQ(second[0], first[0]); // each file starts with its header
    EXPECT_EQ(first[1].rfind("23:59:59.500\t780.1", 0), 0u) << first[1];
    EXPECT_EQ(second[1].rfind("00:00:00.200\t780.2", 0), 0u) << second[1];
    EXPECT_EQ(second[2].rfind("00:00:01.200\t780.3", 0), 0u) << second[2];
    EXPECT_EQ(recording.currentName(), dir.filePath("2026-03-15.dat"));
}

TEST(DatedRecording, PlainNameStaysOneFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Wmv wmv;
    Recorder rec(wmv);
    DatedRecording recording(wmv, rec, dir.filePath("readings.dat"),
                             [] { return QDateTime(QDate(2026, 3, 14), QTime(23, 59, 58)); });
    ASSERT_TRUE(recording.open());
    recordAt(wmv, rec, localSeconds(2026, 3, 14, 23, 59, 59, 500), 780.1);
    recordAt(wmv, rec, localSeconds(2026, 3, 15, 0, 0, 0, 200), 780.2);
    rec.close();
    EXPECT_EQ(linesOf(dir.filePath("readings.dat")).size(), 3u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

namespace {

// A monotonic clock the test moves by hand.
struct FakeMono {
    std::chrono::steady_clock::time_point t{std::chrono::hours(1)};
    DatedRecording::Monotonic fn() {
        return [this] { return t; };
    }
};

// Makes path a regular file, so that nothing can be created beneath it,
// whoever the test runs as (a root user passes permission checks).
void block(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a folder\n");
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(DatedRecording, FolderThatCannotBeMadeIsRetriedUntilRecordingResumes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("rec");
    block(folder);
    Wmv wmv;
    Recorder rec(wmv);
    FakeMono mono;
    std::ostringstream log;
    DatedRecording recording(
        wmv, rec, folder + "/%Y-%m-%d.dat",
        [] { return QDateTime(QDate(2026, 3, 14), QTime(10, 0, 0)); }, mono.fn());
    recording.log = &log;
    EXPECT_FALSE(recording.open()); // no longer a reason to stop the program
    EXPECT_TRUE(wmv.recording.asked);
    EXPECT_FALSE(wmv.recording.writing);
    EXPECT_TRUE(makeReading(wmv).recording.has_value());

    // Three lines while blocked: lost and counted, one stop line only, even
    // when the interval passes with the folder still blocked.
    recordAt(wmv, rec, localSeconds(2026, 3, 14, 10, 0, 1, 0), 780.1);
    mono.t += kRecordRetry;
    recording.poll();
    recordAt(wmv, rec, localSeconds(2026, 3, 14, 10, 0, 2, 0), 780.2);
    QFile::remove(folder); // the folder can be made now, but the retry is not due yet
    mono.t += kRecordRetry - std::chrono::milliseconds(1);
    recording.poll();
    recordAt(wmv, rec, localSeconds(2026, 3, 14, 10, 0, 3, 0), 780.3);
    EXPECT_EQ(wmv.recording.linesNotWritten, 3u);
    EXPECT_FALSE(wmv.recording.writing);
    EXPECT_FALSE(QFileInfo::exists(folder + "/2026-03-14.dat"));

    mono.t += std::chrono::milliseconds(1);
    recording.poll(); // due: opens, with no line needed
    EXPECT_TRUE(wmv.recording.writing);
    EXPECT_FALSE(recording.stopped());
    recordAt(wmv, rec, localSeconds(2026, 3, 14, 10, 0, 4, 0), 780.4);
    rec.close();

    const auto lines = linesOf(folder + "/2026-03-14.dat");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("Time\t", 0), 0u) << lines[0];
    // The stamp marks the gap: "yy-mm-dd HH:MM:SS.ffffff" of the resumption.
    EXPECT_EQ(lines[1].find('\t'), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].size(), std::string("26-03-14 10:00:04.000000").size()) << lines[1];
    EXPECT_EQ(lines[2].rfind("10:00:04.000\t780.4", 0), 0u) << lines[2];
    EXPECT_EQ(wmv.recording.linesNotWritten, 3u); // a counter: it never goes back
    const std::string said = log.str();
    EXPECT_EQ(countOf(said, "Recording stopped: cannot open"), 1) << said;
    EXPECT_EQ(countOf(said, "Recording resumed"), 1) << said;
    EXPECT_NE(said.find("3 data lines could not be written"), std::string::npos) << said;
}

TEST(DatedRecording, MidnightFileThatCannotBeOpenedIsRetriedOnTheNextLines) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Wmv wmv;
    Recorder rec(wmv);
    FakeMono mono;
    std::ostringstream log;
    DatedRecording recording(
        wmv, rec, dir.filePath("%Y-%m-%d/readings.dat"),
        [] { return QDateTime(QDate(2026, 3, 14), QTime(23, 59, 58)); }, mono.fn());
    recording.log = &log;
    ASSERT_TRUE(recording.open());
    block(dir.filePath("2026-03-15")); // the next day's folder cannot be made
    recordAt(wmv, rec, localSeconds(2026, 3, 14, 23, 59, 59, 500), 780.1);
    EXPECT_TRUE(wmv.recording.writing);
    recordAt(wmv, rec, localSeconds(2026, 3, 15, 0, 0, 0, 200), 780.2);
    EXPECT_FALSE(wmv.recording.writing);
    EXPECT_TRUE(recording.stopped());
    QFile::remove(dir.filePath("2026-03-15"));
    recordAt(wmv, rec, localSeconds(2026, 3, 15, 0, 0, 1, 200), 780.3); // not due yet
    mono.t += kRecordRetry;
    recordAt(wmv, rec, localSeconds(2026, 3, 15, 0, 0, 6, 200), 780.4); // due: resumes
    rec.close();

    EXPECT_EQ(linesOf(dir.filePath("2026-03-14/readings.dat")).size(), 2u);
    const auto second = linesOf(dir.filePath("2026-03-15/readings.dat"));
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[2].rfind("00:00:06.200\t780.4", 0), 0u) << second[2];
    EXPECT_EQ(wmv.recording.linesNotWritten, 2u);
    EXPECT_EQ(countOf(log.str(), "Recording stopped"), 1) << log.str();
    EXPECT_EQ(countOf(log.str(), "Recording resumed"), 1) << log.str();
}

// A full disk: the open file's writes fail, the state says "not writing" and
// counts each data line lost; the first write that succeeds again says
// "writing", and the count stays (a counter).
TEST(DatedRecording, FailedWritesShowAsNotWritingAndAreCounted) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Wmv wmv;
    Recorder rec(wmv);
    FakeMono mono;
    std::ostringstream log;
    DatedRecording recording(
        wmv, rec, dir.filePath("readings.dat"),
        [] { return QDateTime(QDate(2026, 3, 14), QTime(10, 0, 0)); }, mono.fn());
    recording.log = &log;
    ASSERT_TRUE(recording.open());
    auto* file = dynamic_cast<RecordFile*>(wmv.recfile.get());
    ASSERT_NE(file, nullptr);
    std::ostringstream fileLog;
    file->log = &fileLog;
    const auto real = file->rawWrite;
    file->rawWrite = [](int, const char*, long long) -> long long {
        errno = ENOSPC;
        return 0;
    };
    recordAt(wmv, rec, localSeconds(2026, 3, 14, 10, 0, 1, 0), 780.1);
    recordAt(wmv, rec, localSeconds(2026, 3, 14, 10, 0, 2, 0), 780.2);
    EXPECT_FALSE(wmv.recording.writing);
    EXPECT_EQ(wmv.recording.linesNotWritten, 2u);
    EXPECT_FALSE(makeReading(wmv).recording->writing);
    file->rawWrite = real;
    recordAt(wmv, rec, localSeconds(2026, 3, 14, 10, 0, 3, 0), 780.3);
    EXPECT_TRUE(wmv.recording.writing);
    EXPECT_EQ(wmv.recording.linesNotWritten, 2u);
    rec.close();
    EXPECT_FALSE(wmv.recording.asked);
    const auto lines = linesOf(dir.filePath("readings.dat"));
    ASSERT_EQ(lines.size(), 3u); // header, the stamp of the gap, the line written
    EXPECT_EQ(lines[2].rfind("10:00:03.000\t780.3", 0), 0u) << lines[2];
    EXPECT_NE(fileLog.str().find("No space left on device"), std::string::npos) << fileLog.str();
}
