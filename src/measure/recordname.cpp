/*
 * Turns a name pattern and a date into a day's record file name and keeps the recorder on that
 * file. The opening itself happens in attempt(), reached at the start, on a change of date seen by
 * the hook that runs before a line, and on a retry driven by that hook or by poll(). stopped_
 * carries the outcome from one attempt to the next, so a run of failures is logged once. open()
 * has to come first: it sets the first day and installs the hook.
 */
#include "measure/recordname.h"

#include "core/wmv.h"
#include "measure/record.h"
#include "measure/recorder.h"

#include <cmath>
#include <iostream>

bool hasDatePattern(const QString& pattern) {
    for (int i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] != QLatin1Char('%')) continue;
        const QChar c = pattern[i + 1];
        if (c == QLatin1Char('Y') || c == QLatin1Char('m') || c == QLatin1Char('d')) return true;
        // Skipping the second character keeps "%%Y" from counting as a date: the pair "%%" is
        // passed over and the Y is then plain text.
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

// dated_ is worked out from the member pattern_, as the parameter of nearly the same name has been
// moved from by then; pattern_ must stay declared before dated_.
DatedRecording::DatedRecording(Wmv& wmv, Recorder& recorder, QString pattern, Clock clock,
                               Monotonic monotonic)
    : log(&std::cout), wmv_(wmv), recorder_(recorder), pattern_(std::move(pattern)),
      clock_(std::move(clock)), mono_(std::move(monotonic)), dated_(hasDatePattern(pattern_)) {}

DatedRecording::~DatedRecording() {
    // The hook captures this, so it must not outlive the object.
    recorder_.beforeLine = nullptr;
}

bool DatedRecording::open() {
    day_ = clock_().date();
    current_ = dated_ ? datedRecordName(pattern_, day_) : pattern_;
    attempt();
    recorder_.beforeLine = [this](double seconds) {
        // Rounding down keeps a line on its own day: 23:59:59.9996 becomes .999, where rounding to
        // nearest would give midnight of the next day.
        if (dated_)
            moveTo(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(seconds * 1e3)))
                       .date());
        retryIfDue();
    };
    return !stopped_;
}

void DatedRecording::moveTo(const QDate& day) {
    if (!dated_ || !day.isValid() || day == day_) return;
    day_ = day;
    current_ = datedRecordName(pattern_, day);
    attempt();
}

void DatedRecording::poll() {
    retryIfDue();
}

void DatedRecording::retryIfDue() {
    if (stopped_ && mono_() >= nextTry_) attempt();
}

void DatedRecording::attempt() {
    const Recorder::Opened opened = recorder_.tryOpen(current_);
    const std::string path = current_.toStdString();
    if (!opened.ok) {
        // Set on every failure, so after moveTo() fails in the hook, the retryIfDue() right behind
        // it does not try the same file twice.
        nextTry_ = mono_() + kRecordRetry;
        if (stopped_) return; // said once
        stopped_ = true;
        // The counter keeps running, so its value here is the baseline: 120 now and 150 on
        // resuming means 30 lines lost.
        lostAtStop_ = wmv_.recording.linesNotWritten;
        if (log)
            *log << "Recording stopped: cannot open " << path << ": " << opened.reason
                 << "; trying again every " << kRecordRetry.count()
                 << " s, data lines are counted until then" << std::endl;
        return;
    }
    if (!stopped_) {
        if (log)
            *log << (opened.appended ? "Appending to file " : "Writing to new file ") << path
                 << std::endl;
        return;
    }
    stopped_ = false;
    const std::uint64_t lost = wmv_.recording.linesNotWritten - lostAtStop_;
    // The gap in the file: the stamp line after the header, as a reconnection leaves.
    recordReconnectStamp(wmv_);
    if (log)
        *log << "Recording resumed: "
             << (opened.appended ? "appending to " : "writing to new file ") << path << "; " << lost
             << " data lines could not be written meanwhile" << std::endl;
}
