// Record file: header and line formats, file handling and the reconnection stamp.
#include "analysis/readingstate.h"
#include "analysis/units.h"
#include "core/wmv.h"
#include "core/wmvair.h"
#include "core/wmvreading.h"
#include "measure/record.h"
#include "panel_fixture.h"

#include <QCheckBox>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTime>

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Opens its own handle on each call, so it sees what has reached the file and nothing the recorder
// still holds in memory. A file that cannot be opened gives an empty string, the same as an empty
// file, which is why the tests check the number of lines before they index into them.
QString readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

// Several values carry more digits than their column prints, so the expected lines also pin the
// rounding: 780.2412734 becomes 780.241273 and 1296.1234 becomes 1296.123. The uncertainty is
// already text and goes through as it stands. The wlm value stays unset, which keeps the detailed
// line at fourteen fields.
RecordValues sampleValues() {
    RecordValues v;
    v.time = "14:25:01.042";
    v.waveval = 780.2412734;
    v.waveUncertStr = "0.80";
    v.temp1avg = 21.5;
    v.press = 1013.25;
    v.waveunc = 780.0;
    v.wavelength1d = 780.000123;
    v.uncorrectedVac = 780.208193;
    v.row2d = 1000.25;
    v.row = 1000;
    v.col1d = 1296.1234;
    v.col2d = 1296.5;
    v.refcorrect = -1.5;
    v.refrowf = 1400.125;
    return v;
}

TEST(RecordFormat, Headers) {
    // Each column named with its unit; the multiplier follows value and width.
    struct Case {
        std::string units;
        int unitidx;
        std::string width;
        // Wavelengths are multiplied by it and frequencies divided, so 2.0 is announced as "x
        // 2.00" for nm air but "x 0.50" for THz. A multiplier of 1.0 adds nothing to the header.
        double mult;
        int debug;
        // Counts only together with debug: the wavenumber row sets it without debug and gets no
        // WLM column, the last row has both and does.
        bool wlm;
        std::string header;
    };
    // The three detail columns go between the value and its width, the six pixel columns after the
    // pressure: 5 + 3 + 6 = 14 columns, or 15 with WLM.
    const std::string detail = "Raw uncorrected (nm raw)\tWaveLen1d (nm raw)\tUncorrected (nm vac)";
    const std::string pixels =
        "Row 2d (px)\tRow (px)\tCol1d (px)\tCol2d (px)\tRefcorrect (px)\tRefrow (px)";
    const Case cases[] = {
        {"nm vac", 0, "Width", 1.0, 0, false,
         "Time\tWavelength (nm vac)\tWidth (pm)\tTemperature (C)\tPressure (hPa)\n"},
        {kUnitWavenumber, 4, "FWHM", 1.0, 0, true,
         "Time\tWavenumber (cm-1)\tFWHM (cm-1)\tTemperature (C)\tPressure (hPa)\n"},
        {"THz", 3, "Uncertainty", 2.0, 0, false,
         "Time\tFrequency (THz) x 0.50\tUncertainty (GHz) x 0.50\tTemperature (C)\t"
         "Pressure (hPa)\n"},
        {"nm air", 1, "Width", 2.0, 0, false,
         "Time\tWavelength (nm air) x 2.00\tWidth (pm) x 2.00\tTemperature (C)\t"
         "Pressure (hPa)\n"},
        {"THz", 3, "Uncertainty", 1.0, 1, false,
         "Time\tFrequency (THz)\t" + detail + "\tUncertainty (GHz)\tTemperature (C)\t" +
             "Pressure (hPa)\t" + pixels + "\n"},
        {"nm air", 1, "Width", 1.0, 1, true,
         "Time\tWavelength (nm air)\t" + detail + "\tWidth (pm)\tTemperature (C)\t" +
             "Pressure (hPa)\t" + pixels + "\tWLM\n"},
    };
    for (const Case& c : cases) {
        Wmv wmv;
        wmv.units = c.units;
        wmv.unitidx = c.unitidx;
        wmv.width_str = c.width;
        wmv.wave_mult = c.mult;
        wmv.debug = c.debug;
        // Unit and multiplier together are different in each row, so the message is enough to tell
        // which case failed.
        EXPECT_EQ(recordHeader(recordColumns(wmv), c.wlm), c.header) << c.units << " " << c.mult;
    }
}

// The detail and pixel values are set in the sample too; with the flag false they must leave no
// trace in the line.
TEST(RecordFormat, PlainLineHasFiveFields) {
    EXPECT_EQ(recordLine(sampleValues(), false),
              "14:25:01.042\t780.241273\t0.80\t21.500\t1013.25\n");
}

TEST(RecordFormat, DetailedLineHasFourteenFieldsOrFifteenWithTheMeter) {
    RecordValues v = sampleValues();
    EXPECT_EQ(
        recordLine(v, true),
        "14:25:01.042\t780.241273\t780.000000\t780.000123\t780.208193\t0.80\t21.500\t1013.25\t"
        "1000.25\t1000\t1296.123\t1296.500\t-1.500\t1400.125\n");
    // The value itself brings the fifteenth field; recordLine() gets no separate flag for the
    // meter.
    v.wlm = 780.2411111;
    const std::string line = recordLine(v, true);
    // Tabs separate fields, so 14 tabs mean 15 fields. The meter's value has to come last, right
    // before the line feed.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 14);
    EXPECT_NE(line.find("\t1400.125\t780.241111\n"), std::string::npos);
}

TEST(RecordFormat, TimesAndNames) {
    // 42 ms checks the zero padding: the text must end in ".042", not ".42".
    const QDateTime t(QDate(2024, 1, 31), QTime(14, 25, 1, 42));
    EXPECT_EQ(recordTimeText(t), "14:25:01.042");
    EXPECT_EQ(suggestedRecordName(t), "20240131-142501.dat");
    // Taken from the running clock, so only the shape can be checked: two-digit date and time
    // parts and six digits of fraction.
    const std::string stamp = reconnectStamp(std::chrono::system_clock::now());
    EXPECT_TRUE(QRegularExpression(R"(^\d\d-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}$)")
                    .match(QString::fromStdString(stamp))
                    .hasMatch())
        << stamp;
}

TEST(RecordFile, SuggestionLiesInTheDataFolderAndFollowsTheChoice) {
    QTemporaryDir dir;
    WidgetRig rig(false);
    rig.wmv.datadir = dir.path().toStdString() + "/";
    QString suggested;
    // The folder "elsewhere" does not exist yet; opening the record has to create it.
    const QString chosen = dir.filePath("elsewhere/run.dat");
    rig.w->askRecordFile = [&](const QString& s) {
        suggested = s;
        return chosen;
    };
    // The argument is Qt's check state: 2 is checked and opens a record, 0 is unchecked and closes
    // it.
    rig.w->recordChanged(2);
    EXPECT_TRUE(
        QRegularExpression("^" + QRegularExpression::escape(dir.path()) + R"(/\d{8}-\d{6}\.dat$)")
            .match(suggested)
            .hasMatch())
        << suggested.toStdString();
    EXPECT_TRUE(rig.wmv.record);
    // The test calls the handler without clicking the box, so the handler itself has to bring the
    // box into line with the outcome.
    EXPECT_TRUE(rig.w->recordBox->isChecked());
    // The data folder is kept with a trailing slash, since the suggested name is put directly
    // behind it.
    EXPECT_EQ(rig.wmv.datadir, dir.filePath("elsewhere").toStdString() + "/");
    rig.w->recordChanged(0);
    EXPECT_FALSE(rig.wmv.recfile);
    // Opened a second time only to catch the new suggestion, which must now start in the folder
    // chosen before.
    rig.w->recordChanged(2);
    EXPECT_TRUE(suggested.startsWith(dir.filePath("elsewhere") + "/")) << suggested.toStdString();
}

TEST(RecordFile, LinesAreOnDiskAsSoonAsWritten) {
    QTemporaryDir dir;
    WidgetRig rig(false);
    const QString path = dir.filePath("live.dat");
    rig.w->askRecordFile = [&](const QString&) { return path; };
    rig.w->recordChanged(2);
    // 780.5 nm vac, 0.12 pm wide: what the readout and the record show.
    rig.wmv.wavelength = VacToRaw(780.5, airOf(rig.wmv));
    rig.wmv.peakwidth = 0.12;
    rig.wmv.temp1avg = 20.0;
    rig.wmv.press = 1000.0;
    // Each line needs a reading of its own: a repeated record step without a new one writes
    // nothing, as ALineCarriesTheTimeOfItsReading shows.
    rig.newReading();
    rig.w->WmProfile_Record();
    const QStringList lines = readAll(path).split('\n', Qt::SkipEmptyParts); // file still open
    // The header was written on opening, the data line just now. A line still waiting in a buffer
    // would leave only one here.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Time\tWavelength (nm vac)\tWidth (pm)\tTemperature (C)\tPressure (hPa)");
    const QStringList fields = lines[1].split('\t');
    ASSERT_EQ(fields.size(), 5);
    // The first field is left out because it depends on when the test runs.
    EXPECT_EQ(fields.mid(1).join('|'), "780.500000|0.12|20.000|1000.00");

    // A plain assignment, with no call that announces it: the recorder has to notice by itself
    // that the columns are no longer those of its last header.
    rig.wmv.debug = 1;
    rig.newReading();
    rig.w->WmProfile_Record();
    // The format changed: a detailed header first, then the detailed line.
    const QStringList after = readAll(path).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(after.size(), 4);
    EXPECT_EQ(after[2].split('\t').size(), 14);
    EXPECT_TRUE(after[2].startsWith("Time\tWavelength (nm vac)\tRaw uncorrected"));
    EXPECT_EQ(after[3].split('\t').size(), 14);
}

// Here DoUnits() writes the header at once: no reading is taken, so the two lines are the header
// from opening and the one for the new unit.
TEST(RecordFile, UnitChangeWritesANewHeader) {
    QTemporaryDir dir;
    WidgetRig rig(false);
    const QString path = dir.filePath("units.dat");
    rig.w->askRecordFile = [&](const QString&) { return path; };
    rig.w->recordChanged(2);
    rig.w->DoUnits(std::string(kUnitWavenumber));
    const QStringList lines = readAll(path).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1].split('\t')[1], "Wavenumber (cm-1)");
}

TEST(RecordFile, ExistingFileIsAppendedTo) {
    QTemporaryDir dir;
    const QString path = dir.filePath("old.dat");
    {
        // The inner scope closes this handle, so the earlier line is in the file before the
        // recorder opens it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier line\n");
    }
    WidgetRig rig(false);
    rig.w->askRecordFile = [&](const QString&) { return path; };
    // Capturing has to start before the record is opened, because the message is printed during
    // opening.
    testing::internal::CaptureStdout();
    rig.w->recordChanged(2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Appending to file " + path.toStdString()), std::string::npos);
    rig.newReading();
    rig.w->WmProfile_Record();
    const QStringList lines = readAll(path).split('\n', Qt::SkipEmptyParts);
    // The earlier line, the header of this recording and one data line. Appending does not spare
    // the header, as the old content may have other columns.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_TRUE(lines[1].startsWith("Time\t"));
}

TEST(RecordFile, NewFileIsAnnounced) {
    QTemporaryDir dir;
    WidgetRig rig(false);
    const QString path = dir.filePath("new.dat");
    rig.w->askRecordFile = [&](const QString&) { return path; };
    testing::internal::CaptureStdout();
    rig.w->recordChanged(2);
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("Writing to new file " + path.toStdString()),
        std::string::npos);
}

TEST(RecordFile, FolderThatCannotBeCreatedLeavesRecordingOff) {
    QTemporaryDir dir;
    // A regular file where a folder is needed: nothing can be created beneath it, even by a user
    // who passes permission checks.
    const QString blocker = dir.filePath("plainfile");
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    WidgetRig rig(false);
    // Kept to show that the data folder follows a chosen file only once that file has been opened.
    const std::string before = rig.wmv.datadir;
    const QString path = blocker + "/sub/run.dat";
    rig.w->askRecordFile = [&](const QString&) { return path; };
    testing::internal::CaptureStdout();
    rig.w->recordChanged(2);
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("Failed to open file " + path.toStdString()),
        std::string::npos);
    EXPECT_FALSE(rig.wmv.record);
    EXPECT_FALSE(rig.wmv.recfile);
    EXPECT_FALSE(rig.w->recordBox->isChecked());
    EXPECT_EQ(rig.wmv.datadir, before);
}

TEST(RecordFile, CancelledDialogLeavesRecordingOff) {
    WidgetRig rig(false);
    // A null name is what Qt's file dialogs return when the user cancels.
    rig.w->askRecordFile = [](const QString&) { return QString(); };
    rig.w->recordChanged(2);
    EXPECT_FALSE(rig.wmv.record);
    EXPECT_FALSE(rig.w->recordBox->isChecked());
}

TEST(RecordFile, HighFinesseColumnFollowsTheMeter) {
    QTemporaryDir dir;
    WidgetRig rig(false);
    const QString path = dir.filePath("wlm.dat");
    rig.wmv.debug = 1;
    rig.wmv.useWLM = true;
    rig.w->WLM_load = [] { return true; };
    std::optional<double> reading = 780.123456;
    // Captured by reference, so the reset further down changes what the next call returns.
    rig.w->WLM_getwavelength = [&] { return reading; };
    rig.w->askRecordFile = [&](const QString&) { return path; };
    rig.w->recordChanged(2);
    EXPECT_TRUE(rig.wmv.wlmOK);
    rig.newReading();
    rig.w->WmProfile_Record();
    reading.reset(); // a failed reading shortens the line
    rig.newReading();
    rig.w->WmProfile_Record();
    const QStringList lines = readAll(path).split('\n', Qt::SkipEmptyParts);
    // Three lines mean that the failed meter reading brings no new header: the last line has 14
    // fields under a header of 15, so whoever reads the file must allow for a missing last field.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith("\tRefrow (px)\tWLM"));
    EXPECT_EQ(lines[1].split('\t').size(), 15);
    EXPECT_EQ(lines[1].split('\t').last(), "780.123456");
    EXPECT_EQ(lines[2].split('\t').size(), 14);
}

TEST(RecordFile, ReconnectionStampsTheFileWhileRecording) {
    QTemporaryDir dir;
    WidgetRig rig(false);
    const QString path = dir.filePath("stamp.dat");
    rig.w->askRecordFile = [&](const QString&) { return path; };
    // Checked before use, since the widget has to have installed this callback for the calls below
    // to do anything.
    ASSERT_TRUE(rig.wm.recordStamp);
    rig.wm.recordStamp("24-01-31 14:25:01.123456"); // not recording: nothing
    rig.w->recordChanged(2);
    rig.wm.recordStamp("24-01-31 14:25:02.654321");
    const QStringList lines = readAll(path).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], "24-01-31 14:25:02.654321");
}

} // namespace

namespace {

// Recording rig: a file in a temporary folder and a good measurement at
// 780.5 nm vac with a width shown.
struct RecordingRig {
    // Declared first because path is built from it. Members are destroyed in reverse order, so the
    // widget rig is gone before the folder is removed.
    QTemporaryDir dir;
    WidgetRig rig{false};
    QString path = dir.filePath("run.dat");
    RecordingRig() {
        // The callback holds a pointer to this object, so the rig must stay where it was
        // constructed.
        rig.w->askRecordFile = [this](const QString&) { return path; };
        // Opening writes the header only. The first data line comes when a test calls newReading()
        // and then WmProfile_Record().
        rig.w->recordChanged(2);
        rig.wmv.wavelength = VacToRaw(780.5, airOf(rig.wmv));
        rig.wmv.peakwidth = 0.12;
    }
    QStringList lines() const { return readAll(path).split('\n', Qt::SkipEmptyParts); }
};

} // namespace

TEST(RecordFile, WidthSwitchWhileRecordingStartsANewHeader) {
    RecordingRig r;
    r.rig.newReading();
    r.rig.w->WmProfile_Record();
    r.rig.w->WidthUncert(); // column 3 now holds uncertainties
    r.rig.newReading();
    r.rig.w->WmProfile_Record();
    // A third reading without another switch, to show that the header is written per change and
    // not per line.
    r.rig.newReading();
    r.rig.w->WmProfile_Record();
    const QStringList lines = r.lines();
    // Header, line, new header, then two lines.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0].split('\t')[2], "Width (pm)");
    EXPECT_EQ(lines[2].split('\t')[2], "Uncertainty (pm)");
    EXPECT_FALSE(lines[3].startsWith("Time")); // one header per change
    EXPECT_FALSE(lines[4].startsWith("Time"));
}

TEST(RecordFile, MultiplierChangeStartsAHeaderThatNamesIt) {
    RecordingRig r;
    // Writes its own header at once, still without a multiplier; that is lines[1] below.
    r.rig.w->DoUnits(std::string("THz"));
    r.rig.wmv.wave_mult = 2.0; // as the settings dialog sets it
    r.rig.newReading();
    r.rig.w->WmProfile_Record();
    const QStringList lines = r.lines();
    // The headers for nm vac, THz and THz x 0.50, then one data line.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[1].split('\t')[1], "Frequency (THz)");
    // The frequency column holds half the frequency: the header says so.
    EXPECT_EQ(lines[2].split('\t').mid(1, 2).join('|'),
              "Frequency (THz) x 0.50|Width (GHz) x 0.50");
}

TEST(RecordFile, ALineCarriesTheTimeOfItsReading) {
    RecordingRig r;
    // A reading taken at 14:25:01.042 (local time), written 0.3 s later.
    const QDateTime taken(QDate(2024, 1, 31), QTime(14, 25, 1, 42));
    // The extra 0.4 ms keeps the time clear of a millisecond boundary: a double slightly below
    // .042 could be cut to .041, while .0424 gives .042 whether cut or rounded.
    const double t = static_cast<double>(taken.toMSecsSinceEpoch()) / 1000.0 + 0.0004;
    r.rig.newReading();
    // Set after newReading() so that these times stand. The line must use this one; looptime would
    // give 14:25:01.342.
    r.rig.wmv.last_good_time = t;
    r.rig.wmv.looptime = t + 0.3;
    r.rig.w->WmProfile_Record();
    // The next display step comes before a new measurement: the reading is
    // not written again as if measured anew.
    r.rig.wmv.looptime = t + 0.6;
    r.rig.w->WmProfile_Record();
    const QStringList lines = r.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1].split('\t')[0], "14:25:01.042");
}

// The record opened while the reading is not good, after an earlier good
// one: the last good value is old and is not written as newly measured,
// whoever hands it on (the cycle's display step, the widget's own step, a
// caller holding the last good reading); the next good reading is.
TEST(RecordFile, OpenedWhileNotGoodWritesNoOldValue) {
    for (const ReadingReason reason :
         {ReadingReason::no_signal, ReadingReason::sensor_fault, ReadingReason::settling}) {
        SCOPED_TRACE(reasonToken(reason));
        QTemporaryDir dir;
        WidgetRig rig(false);
        const QString path = dir.filePath("late.dat");
        rig.w->askRecordFile = [&path](const QString&) { return path; };
        rig.wmv.interval = 0.0;
        rig.wmv.wavelength = VacToRaw(780.5, airOf(rig.wmv));
        rig.newReading(); // good, not recorded (no file yet)
        // A snapshot that stays good when the reason in wmv changes below, so it stands for a
        // caller that still holds an old reading.
        const Reading lastGood = makeReading(rig.wmv);
        ASSERT_TRUE(lastGood.good());
        rig.wmv.reading_reason = reason;
        // Still recent: with the ten steps below, the reading is at most 0.7 s old, so its age
        // alone is no ground for leaving it out.
        rig.wmv.looptime += 0.5;
        rig.w->recordChanged(2); // opened now
        ASSERT_TRUE(rig.wmv.record);
        for (int k = 0; k < 10; ++k) {
            rig.wmv.looptime += 0.02;
            rig.w->WmProfile_Record();
            // This reading says of itself that it is good, so checking that is not enough; it must
            // be refused because it was taken before the record was opened.
            rig.w->WmProfile_Record(lastGood);
        }
        EXPECT_EQ(readAll(path).split('\n', Qt::SkipEmptyParts).size(), 1)
            << readAll(path).toStdString();
        // Another value than before, so that the line written now cannot be mistaken for the old
        // reading.
        rig.wmv.wavelength = VacToRaw(780.75, airOf(rig.wmv));
        rig.newReading();
        rig.w->WmProfile_Record();
        const QStringList lines = readAll(path).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[1].split('\t')[1], "780.750000");
    }
}

// Only good readings are recorded: not one line for a reading the cycle
// judged not good, whatever its reason, and none repeating the last good one
// (the laser switched off during recording used to leave 8-10 lines with
// the last time and value).
TEST(RecordFile, NoLineForAReadingThatIsNotGood) {
    const ReadingReason bad[] = {ReadingReason::no_signal,      ReadingReason::low_signal,
                                 ReadingReason::saturated,      ReadingReason::out_of_range,
                                 ReadingReason::reference_lost, ReadingReason::settling,
                                 ReadingReason::sensor_fault,   ReadingReason::stopped};
    for (const ReadingReason reason : bad) {
        SCOPED_TRACE(reasonToken(reason));
        // A new rig and file for each reason, so no state carries over from the one before.
        RecordingRig r;
        r.rig.wmv.interval = 0.0;
        r.rig.newReading();
        r.rig.w->WmProfile_Record(); // one good line
        // Signal lost: display steps at 50 per second for 2 s, each cycle not
        // good; the last good reading's time is still recent for the first
        // second.
        const double lost = r.rig.wmv.looptime;
        // 100 steps of 0.02 s reach 2 s, which covers both the time when the last good reading is
        // still recent and the time after it.
        for (int k = 1; k <= 100; ++k) {
            r.rig.wmv.looptime = lost + 0.02 * k;
            r.rig.wmv.reading_reason = reason;
            r.rig.w->WmProfile_Record();
        }
        // Signal back.
        r.rig.wmv.wavelength = VacToRaw(780.75, airOf(r.rig.wmv));
        r.rig.newReading();
        // Both times go one step past the last lost cycle, after newReading() so that they stand;
        // the reading then counts as a new measurement.
        r.rig.wmv.last_good_time = r.rig.wmv.looptime = lost + 2.02;
        r.rig.w->WmProfile_Record();
        const QStringList lines = r.lines();
        // The header, the line before the loss and the line after it; the 100 steps between add
        // nothing.
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[1].split('\t')[1], "780.500000");
        EXPECT_EQ(lines[2].split('\t')[1], "780.750000");
    }
}
