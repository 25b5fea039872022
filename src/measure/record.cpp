/*
 * Turns the measurement state into the text of a record file and gets that text onto the disk.
 * recordColumns reduces a Wmv to what the columns mean, recordHeader and recordLine format it, and
 * recordWrite hands the result to the open file. RecordFile::writeLines either writes all of it or
 * cuts the file back to the length in whole_, and carries the loss count and the last lost header
 * from call to call until a write succeeds. openForAppend has to run first because it sets whole_.
 * openRecordFile prepares the folder and opens the file, and recordFileProblem uses it for a trial
 * run.
 */
#include "measure/record.h"

#include "analysis/units.h"
#include "core/wmv.h"
#include "measure/wavestr.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <system_error>

#include <unistd.h>

std::string recordUnitName(const std::string& units) {
    return isWavenumberUnit(units) ? std::string("cm-1") : units;
}

RecordColumns recordColumns(const Wmv& wmv) {
    RecordColumns c;
    // An index outside a list gives an empty name instead of a read past its end.
    const auto at = [](const std::vector<std::string>& list, int idx) {
        return idx >= 0 && idx < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(idx)]
                                                               : std::string();
    };
    c.units = wmv.units;
    c.quantity = at(wmv.measlist, wmv.unitidx);
    c.widthName = wmv.width_str;
    // For THz the width unit is fixed here and uncertaintylist is not consulted.
    c.widthUnit = wmv.units == "THz" ? std::string("GHz") : at(wmv.uncertaintylist, wmv.unitidx);
    // The first letter alone marks the nm units. Frequency and wavenumber are inverse to
    // wavelength, so a wave_mult of 2 gives 2 for "nm vac" but 0.5 for "THz".
    const bool nm = !wmv.units.empty() && wmv.units[0] == 'n';
    c.mult = nm ? wmv.wave_mult : 1.0 / wmv.wave_mult;
    c.detailed = (wmv.debug & 1) != 0;
    return c;
}

std::string recordHeader(const RecordColumns& c, bool wlm) {
    const std::string u = recordUnitName(c.units);
    const std::string times = c.mult != 1.0 ? strprintf(" x %.2f", c.mult) : std::string();
    const std::string value = c.quantity + " (" + u + ")" + times;
    const std::string width = c.widthName + " (" + recordUnitName(c.widthUnit) + ")" + times;
    std::string h;
    if (!c.detailed) {
        h = strprintf("Time\t%s\t%s\tTemperature (C)\tPressure (hPa)", value.c_str(),
                      width.c_str());
    } else {
        // The names must keep the order of the fields in recordLine, since nothing else ties a
        // value to its column.
        h = strprintf("Time\t%s\tRaw uncorrected (nm raw)\tWaveLen1d (nm raw)\t"
                      "Uncorrected (nm vac)\t%s\tTemperature (C)\tPressure (hPa)\t"
                      "Row 2d (px)\tRow (px)\tCol1d (px)\tCol2d (px)\tRefcorrect (px)\t"
                      "Refrow (px)",
                      value.c_str(), width.c_str());
        if (wlm) h += "\tWLM"; // the meter's reading as it comes, in its own unit
    }
    return h + "\n";
}

std::string recordLine(const RecordValues& v, bool detailed) {
    std::string s;
    if (!detailed) {
        s = strprintf("%s\t%.6f\t%s\t%.3f\t%.2f", v.time.c_str(), v.waveval,
                      v.waveUncertStr.c_str(), v.temp1avg, v.press);
    } else {
        s = strprintf(
            "%s\t%.6f\t%.6f\t%.6f\t%.6f\t%s\t%.3f\t%.2f\t%.2f\t%d\t%.3f\t%.3f\t%.3f\t%.3f",
            v.time.c_str(), v.waveval, v.waveunc, v.wavelength1d, v.uncorrectedVac,
            v.waveUncertStr.c_str(), v.temp1avg, v.press, v.row2d, v.row, v.col1d, v.col2d,
            v.refcorrect, v.refrowf);
        // The optional field comes last, so a line without it leaves the other fourteen in their
        // places.
        if (v.wlm) s += strprintf("\t%.6f", *v.wlm);
    }
    return s + "\n";
}

std::string recordTimeText(const QDateTime& t) {
    return t.toString(QStringLiteral("HH:mm:ss.zzz")).toStdString();
}

QString suggestedRecordName(const QDateTime& t) {
    return t.toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".dat");
}

std::string reconnectStamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const std::time_t secs = system_clock::to_time_t(t);
    // Keeps the part below one second: a count of 5000042 leaves 42, which %06lld pads to
    // ".000042".
    const auto micros = duration_cast<microseconds>(t.time_since_epoch()).count() % 1000000;
    std::tm local{};
    localtime_r(&secs, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, "%y-%m-%d %H:%M:%S", &local);
    return strprintf("%s.%06lld", buf,
                     static_cast<long long>(micros < 0 ? micros + 1000000 : micros));
}

namespace {

// Goes on after a partial write and retries one interrupted by a signal. A result below size means
// failure, with errno telling why.
long long writeAll(int fd, const char* data, long long size) {
    long long done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC; // nothing taken and no reason given: the usual one
            break;
        }
        done += n;
    }
    return done;
}

// Data lines in text: lines with a tab that are not a header.
long long dataLines(const std::string& text) {
    long long n = 0;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + begin, end - begin);
        // The tab separates data lines from reconnection stamps, which have none. A header
        // followed by two data lines and a stamp counts as 2.
        if (line.find('\t') != std::string_view::npos && line.rfind("Time\t", 0) != 0) ++n;
        // Steps over the line feed; after a last line without one, begin passes the size and the
        // loop ends.
        begin = end + 1;
    }
    return n;
}

// The last header line in text ("" when none).
std::string lastHeader(const std::string& text) {
    std::string found;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        // Later matches replace earlier ones, so the header kept is the one that applies to
        // whatever is written next.
        if (text.compare(begin, 5, "Time\t") == 0) found = text.substr(begin, end - begin) + "\n";
        begin = end + 1;
    }
    return found;
}

} // namespace

RecordFile::RecordFile(const QString& path)
    : QFile(path), rawWrite(writeAll),
      stamp([] { return reconnectStamp(std::chrono::system_clock::now()); }), log(&std::cerr) {}

RecordFile::~RecordFile() {
    // Speaks only if the latest write failed; after a recovery writeLines has already reported the
    // count and cleared failing_.
    if (failing_ && wroteAny_ && log)
        *log << "Record file " << fileName().toStdString() << " closed: " << lost_
             << " data lines could not be written (" << failure_ << ")" << std::endl;
}

bool RecordFile::openForAppend() {
    // writeLines writes to the descriptor directly, past QFile, so QFile must hold no buffered
    // data of its own that could land out of order.
    if (!open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return false;
    // What an existing file already holds counts as whole, so a failed write never cuts into it.
    whole_ = size();
    return true;
}

bool RecordFile::writeLines(const std::string& text) {
    if (!isOpen() || handle() < 0) return false;
    std::string out;
    // The stamp and the lost header go out in the same write as the text. If that fails too, all
    // of it is cut off again and the next attempt takes a fresh stamp.
    if (failing_) out = stamp() + "\n" + lostHeader_;
    out += text;
    const long long size = static_cast<long long>(out.size());
    // Cleared so that a rawWrite that falls short without setting errno is reported as EIO below,
    // not with a stale reason.
    errno = 0;
    const long long n = rawWrite(handle(), out.data(), size);
    if (n == size) {
        whole_ += n;
        if (failing_ && log)
            *log << "Record file " << fileName().toStdString() << " written again: " << lost_
                 << " data lines could not be written (" << failure_
                 << "); a stamp line marks the gap" << std::endl;
        failing_ = false;
        wroteAny_ = true;
        lost_ = 0;
        lostHeader_.clear();
        return true;
    }
    // Taken before ftruncate, which may change errno.
    failure_ = std::strerror(errno != 0 ? errno : EIO);
    // Cut back to the last whole line; appending goes on from there.
    while (::ftruncate(handle(), static_cast<off_t>(whole_)) != 0 && errno == EINTR) {
    }
    // failing_ is still false only at the first failure of a run, which keeps the message to one
    // per run.
    if (!failing_ && wroteAny_ && log)
        *log << "Failed to write to the record file " << fileName().toStdString() << ": "
             << failure_ << "; lines are counted until it can be written again" << std::endl;
    // Until a first write has succeeded there is no gap to mark, so failing_ stays false and no
    // stamp can end up ahead of the first header.
    if (wroteAny_) failing_ = true;
    // Counts text, not out, so a stamp or header put in front is not taken for lost data.
    lost_ += dataLines(text);
    if (std::string h = lastHeader(text); !h.empty()) lostHeader_ = std::move(h);
    return false;
}

RecordOpen openRecordFile(const QString& path) {
    RecordOpen r;
    const QFileInfo info(path);
    QString folder = info.absolutePath();
    std::error_code ec;
    std::filesystem::create_directories(folder.toStdString(), ec);
    // The folder itself decides, not ec; ec only supplies the reason, and the fixed text stands in
    // when it holds none.
    if (!QFileInfo(folder).isDir()) {
        r.error = ec ? ec.message() : std::string("the folder cannot be created");
        return r;
    }
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    r.folder = folder;
    auto file = std::make_unique<RecordFile>(path);
    // Has to be asked before openForAppend, which creates the file.
    const bool exists = info.exists();
    if (!file->openForAppend()) {
        r.error = file->errorString().toStdString();
        return r;
    }
    r.file = std::move(file);
    r.appended = exists;
    return r;
}

std::optional<std::string> recordFileProblem(const QString& path) {
    if (path.isEmpty()) return std::string("no file name given");
    // Noted before the trial, so that only a file the trial created is removed. A folder it
    // created stays.
    const bool existed = QFileInfo::exists(path);
    RecordOpen opened = openRecordFile(path);
    if (!opened.file) return opened.error;
    opened.file->close();
    if (!existed) QFile::remove(path);
    return std::nullopt;
}

bool recordWrite(Wmv& wmv, const std::string& text) {
    if (!wmv.recfile || !wmv.recfile->isOpen()) return false;
    // RecordFile has its own all-or-nothing write. Any other file goes through Qt's buffer, where
    // an error may only show on flushing, so both results count.
    if (auto* file = dynamic_cast<RecordFile*>(wmv.recfile.get())) return file->writeLines(text);
    const auto n = wmv.recfile->write(text.data(), static_cast<qint64>(text.size()));
    const bool flushed = wmv.recfile->flush();
    return n == static_cast<qint64>(text.size()) && flushed;
}

void recordReconnectStamp(Wmv& wmv, const std::string& stamp) {
    // The result can be ignored: RecordFile reports the failure itself, and a stamp has no tab, so
    // it is not counted as a lost data line.
    if (wmv.record) recordWrite(wmv, stamp + "\n");
}

void recordReconnectStamp(Wmv& wmv) {
    recordReconnectStamp(wmv, reconnectStamp(std::chrono::system_clock::now()));
}
