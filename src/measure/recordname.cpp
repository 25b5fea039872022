#include "measure/recordname.h"

#include "measure/recorder.h"

#include <cmath>

bool hasDatePattern(const QString& pattern) {
    for (int i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] != QLatin1Char('%')) continue;
        const QChar c = pattern[i + 1];
        if (c == QLatin1Char('Y') || c == QLatin1Char('m') || c == QLatin1Char('d')) return true;
        ++i; // "%%" and other pairs
    }
    return false;
}

QString datedRecordName(const QString& pattern, const QDate& day) {
    QString out;
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c != QLatin1Char('%') || i + 1 == pattern.size()) {
            out += c;
            continue;
        }
        const QChar f = pattern[++i];
        if (f == QLatin1Char('Y'))
            out += QStringLiteral("%1").arg(day.year(), 4, 10, QLatin1Char('0'));
        else if (f == QLatin1Char('m'))
            out += QStringLiteral("%1").arg(day.month(), 2, 10, QLatin1Char('0'));
        else if (f == QLatin1Char('d'))
            out += QStringLiteral("%1").arg(day.day(), 2, 10, QLatin1Char('0'));
        else if (f == QLatin1Char('%'))
            out += QLatin1Char('%');
        else {
            out += c;
            out += f;
        }
    }
    return out;
}

DatedRecording::DatedRecording(Recorder& recorder, QString pattern, Clock clock)
    : recorder_(recorder), pattern_(std::move(pattern)), clock_(std::move(clock)),
      dated_(hasDatePattern(pattern_)) {}

DatedRecording::~DatedRecording() {
    recorder_.beforeLine = nullptr;
}

bool DatedRecording::open() {
    day_ = clock_().date();
    current_ = dated_ ? datedRecordName(pattern_, day_) : pattern_;
    if (!recorder_.open(current_)) return false;
    if (dated_)
        recorder_.beforeLine = [this](double seconds) {
            moveTo(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(seconds * 1e3)))
                       .date());
        };
    return true;
}

void DatedRecording::moveTo(const QDate& day) {
    if (!dated_ || !day.isValid() || day == day_) return;
    // A file that cannot be opened is reported by the recorder, and recording ends.
    day_ = day;
    current_ = datedRecordName(pattern_, day);
    recorder_.open(current_);
}
