#include "measure/record.h"

#include "analysis/units.h"
#include "core/wmv.h"
#include "measure/wavestr.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ctime>

std::string recordUnitName(const std::string& units) {
    return isWavenumberUnit(units) ? std::string("cm-1") : units;
}

RecordColumns recordColumns(const Wmv& wmv) {
    RecordColumns c;
    const auto at = [](const std::vector<std::string>& list, int idx) {
        return idx >= 0 && idx < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(idx)]
                                                               : std::string();
    };
    c.units = wmv.units;
    c.quantity = at(wmv.measlist, wmv.unitidx);
    c.widthName = wmv.width_str;
    c.widthUnit = wmv.units == "THz" ? std::string("GHz") : at(wmv.uncertaintylist, wmv.unitidx);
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
    const auto micros = duration_cast<microseconds>(t.time_since_epoch()).count() % 1000000;
    std::tm local{};
    localtime_r(&secs, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, "%y-%m-%d %H:%M:%S", &local);
    return strprintf("%s.%06lld", buf,
                     static_cast<long long>(micros < 0 ? micros + 1000000 : micros));
}

RecordOpen openRecordFile(const QString& path) {
    RecordOpen r;
    const QFileInfo info(path);
    QString folder = info.absolutePath();
    if (!QDir().mkpath(folder)) return r;
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    r.folder = folder;
    auto file = std::make_unique<QFile>(path);
    const bool exists = info.exists();
    if (!file->open(exists ? (QIODevice::WriteOnly | QIODevice::Append) : QIODevice::WriteOnly))
        return r;
    r.file = std::move(file);
    r.appended = exists;
    return r;
}

bool recordWrite(Wmv& wmv, const std::string& text) {
    if (!wmv.recfile || !wmv.recfile->isOpen()) return false;
    const auto n = wmv.recfile->write(text.data(), static_cast<qint64>(text.size()));
    const bool flushed = wmv.recfile->flush();
    return n == static_cast<qint64>(text.size()) && flushed;
}

void recordReconnectStamp(Wmv& wmv, const std::string& stamp) {
    if (wmv.record) recordWrite(wmv, stamp + "\n");
}

void recordReconnectStamp(Wmv& wmv) {
    recordReconnectStamp(wmv, reconnectStamp(std::chrono::system_clock::now()));
}
