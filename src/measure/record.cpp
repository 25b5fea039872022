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

std::string recordHeader(const std::string& units, const std::string& widthName, bool detailed,
                         bool wlm) {
    const std::string u = recordUnitName(units);
    std::string h;
    if (!detailed) {
        h = strprintf("Time\tWavelength (%s)\t%s\tTemperature\tPressure", u.c_str(),
                      widthName.c_str());
    } else {
        h = strprintf("Time\tWavelength (%s)\tRaw uncorrected\tWaveLen1d\tUncorrected (%s)\t%s\t"
                      "Temperature\tPressure\tRow 2d\tRow\tCol1d\tCol2d\tRefcorrect\tRefrow",
                      u.c_str(), u.c_str(), widthName.c_str());
        if (wlm) h += "\tWLM";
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
