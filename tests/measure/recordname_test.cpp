// Record files named by the date: the name of a day, and a recording that
// crosses local midnight starting the next day's file with its header, while
// a plain name stays one file.
#include "core/wmv.h"
#include "core/wmvreading.h"
#include "measure/recorder.h"
#include "measure/recordname.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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
    DatedRecording recording(rec, dir.filePath("%Y-%m-%d.dat"),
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
    DatedRecording recording(rec, dir.filePath("readings.dat"),
                             [] { return QDateTime(QDate(2026, 3, 14), QTime(23, 59, 58)); });
    ASSERT_TRUE(recording.open());
    recordAt(wmv, rec, localSeconds(2026, 3, 14, 23, 59, 59, 500), 780.1);
    recordAt(wmv, rec, localSeconds(2026, 3, 15, 0, 0, 0, 200), 780.2);
    rec.close();
    EXPECT_EQ(linesOf(dir.filePath("readings.dat")).size(), 3u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}
