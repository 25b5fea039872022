// The record file when the disk fills up: a write cut short is cut back to
// the last whole line, the failure is told once with the system's reason, the
// lost data lines are counted and the count goes to the log (never into the
// file), and when writing works again a stamp line marks the gap. Also the
// reason a record file cannot be opened, and the trial start-up makes before
// it connects to the instrument. The full disk is an injected writer here; a
// 64 KiB tmpfs run is in docs/reliability.md.
#include "core/wmv.h"
#include "measure/record.h"
#include "measure/recorder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <unistd.h>

namespace {

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A disk that takes `room` more bytes, then no more (ENOSPC), until given room again.
struct Disk {
    long long room = 1 << 30;
    long long operator()(int fd, const char* data, long long size) {
        const long long n = std::min(size, room);
        const ssize_t written = n > 0 ? ::write(fd, data, static_cast<std::size_t>(n)) : 0;
        room -= written;
        if (written < size) errno = ENOSPC;
        return written;
    }
};

struct DiskRig {
    QTemporaryDir dir;
    QString path = dir.filePath("run.dat");
    Wmv wmv;
    Disk disk;
    std::ostringstream log;
    RecordFile* file = nullptr;
    DiskRig() {
        RecordOpen opened = openRecordFile(path);
        file = opened.file.get();
        file->rawWrite = [this](int fd, const char* d, long long n) { return disk(fd, d, n); };
        file->stamp = [] { return std::string("24-01-31 14:25:09.000000"); };
        file->log = &log;
        wmv.recfile = std::move(opened.file);
        wmv.record = true;
    }
    bool line(int i) {
        return recordWrite(wmv, "14:25:01." + std::to_string(100 + i) +
                                    "\t780.241273\t0.80\t21.500\t1000.25\n");
    }
};

TEST(RecordDiskFull, CutLineIsRemovedToldOnceCountedAndTheGapStamped) {
    DiskRig r;
    ASSERT_TRUE(recordWrite(
        r.wmv, "Time\tWavelength (nm vac)\tWidth (pm)\tTemperature (C)\tPressure (hPa)\n"));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(r.line(i));
    const QByteArray before = contents(r.path);

    // The disk fills in the middle of a line ("...\t10" of "1000.25" would
    // read as a valid line of five fields), then takes nothing.
    r.disk.room = 40;
    EXPECT_FALSE(r.line(3));
    EXPECT_EQ(contents(r.path), before);
    for (int i = 4; i < 60; ++i)
        EXPECT_FALSE(r.line(i));
    EXPECT_FALSE(recordWrite(
        r.wmv, "Time\tFrequency (THz)\tWidth (GHz)\tTemperature (C)\tPressure (hPa)\n"));
    EXPECT_FALSE(r.line(60));
    EXPECT_EQ(contents(r.path), before);
    EXPECT_TRUE(r.file->failing());
    EXPECT_EQ(r.file->linesLost(), 58);
    const std::string told = r.log.str();
    EXPECT_EQ(count(told, "\n"), 1) << told;
    EXPECT_NE(told.find("Failed to write to the record file " + r.path.toStdString() +
                        ": No space left on device"),
              std::string::npos)
        << told;

    // Room again: the stamp, the header lost in the gap, then the line.
    r.disk.room = 1 << 30;
    EXPECT_TRUE(r.line(61));
    EXPECT_TRUE(r.line(62));
    const QByteArray after = contents(r.path);
    ASSERT_TRUE(after.startsWith(before));
    const QList<QByteArray> added = after.mid(before.size()).split('\n');
    ASSERT_EQ(added.size(), 5); // four lines and the empty rest after the last line feed
    EXPECT_EQ(added[0], "24-01-31 14:25:09.000000");
    EXPECT_TRUE(added[1].startsWith("Time\tFrequency (THz)"));
    EXPECT_TRUE(added[2].startsWith("14:25:01.161\t"));
    EXPECT_TRUE(added[3].startsWith("14:25:01.162\t"));
    EXPECT_TRUE(added[4].isEmpty());
    EXPECT_FALSE(after.contains("58")); // the count is not in the file
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> v;
        std::istringstream in(r.log.str());
        for (std::string l; std::getline(in, l);)
            v.push_back(l);
        return v;
    }();
    ASSERT_EQ(lines.size(), 2u) << r.log.str();
    EXPECT_NE(lines[1].find("written again: 58 data lines could not be written (No space left "
                            "on device)"),
              std::string::npos)
        << lines[1];
    EXPECT_FALSE(r.file->failing());

    // A second outage is told again, and closing during it gives its count.
    r.disk.room = 0;
    EXPECT_FALSE(r.line(63));
    EXPECT_FALSE(r.line(64));
    r.wmv.recfile.reset();
    EXPECT_EQ(count(r.log.str(), "Failed to write"), 2);
    EXPECT_NE(r.log.str().find("closed: 2 data lines could not be written"), std::string::npos)
        << r.log.str();
    EXPECT_TRUE(contents(r.path).endsWith("14:25:01.162\t780.241273\t0.80\t21.500\t1000.25\n"));
}

TEST(RecordDiskFull, EveryLineOfTheFileIsWholeWhateverWhereTheDiskFills) {
    // The disk fills at every possible byte of a line in turn.
    const std::string line = "14:25:01.100\t780.241273\t0.80\t21.500\t1000.25\n";
    for (long long room = 0; room < static_cast<long long>(line.size()); ++room) {
        DiskRig r;
        ASSERT_TRUE(recordWrite(r.wmv, "Time\tx\n"));
        r.disk.room = room;
        EXPECT_FALSE(recordWrite(r.wmv, line));
        r.disk.room = 1 << 30;
        EXPECT_TRUE(recordWrite(r.wmv, line));
        EXPECT_EQ(contents(r.path).toStdString(), "Time\tx\n24-01-31 14:25:09.000000\n" + line)
            << room;
    }
}

TEST(RecordOpening, TheReasonIsNamed) {
    QTemporaryDir dir;
    const QString plain = dir.filePath("plainfile");
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    struct Case {
        QString path;
        const char* reason; // none: can be opened
    };
    const Case cases[] = {
        {dir.filePath("new.dat"), nullptr},
        {dir.filePath("sub/folder/new.dat"), nullptr},
        {plain, nullptr}, // existing: appended to
        {plain + "/run.dat", "Not a directory"},
        {plain + "/sub/run.dat", "Not a directory"},
        {dir.path(), "directory"},
        {QString(), "no file name given"},
    };
    for (const Case& c : cases) {
        const bool existed = QFile::exists(c.path);
        const auto problem = recordFileProblem(c.path);
        if (!c.reason) {
            EXPECT_FALSE(problem) << c.path.toStdString() << ": " << problem.value_or("");
            // The trial leaves no new file behind.
            EXPECT_EQ(QFile::exists(c.path), existed) << c.path.toStdString();
        } else {
            ASSERT_TRUE(problem) << c.path.toStdString();
            EXPECT_NE(problem->find(c.reason), std::string::npos) << *problem;
        }
    }

    // The recorder names the reason too.
    Wmv wmv;
    Recorder recorder(wmv);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(recorder.open(plain + "/run.dat"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Failed to open file " + plain.toStdString() + "/run.dat: Not a directory"),
              std::string::npos)
        << out;
    EXPECT_FALSE(wmv.record);
    EXPECT_FALSE(wmv.recfile);
}

} // namespace
