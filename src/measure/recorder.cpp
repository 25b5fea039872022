#include "measure/recorder.h"

#include "analysis/millis.h"
#include "analysis/units.h"
#include "core/wmv.h"
#include "core/wmvair.h"
#include "core/wmvreading.h"
#include "measure/record.h"
#include "measure/wavestr.h"

#include <QDateTime>
#include <QFile>

#include <iostream>

Recorder::Opened Recorder::tryOpen(const QString& path) {
    closeFile();
    Opened result;
    RecordOpen opened = openRecordFile(path);
    if (!opened.folder.isEmpty()) wmv_.datadir = opened.folder.toStdString();
    result.reason = opened.error;
    result.appended = opened.appended;
    result.ok = opened.file != nullptr;
    if (result.ok) {
        RecordFile* file = opened.file.get();
        wmv_.recfile = std::move(opened.file);
        // A new file has none of the readings yet, but opened while the
        // reading is not good, the last good one is old: it is never written
        // to the new file as if measured now.
        lastRecorded_.reset();
        if (!readingOf(wmv_).good()) lastRecorded_ = wmv_.last_good_time;
        result.ok = header();
        if (!result.ok) result.reason = file->failure();
    }
    if (!result.ok) closeFile();
    wmv_.record = result.ok;
    wmv_.recording.asked = true;
    wmv_.recording.writing = result.ok;
    return result;
}

bool Recorder::open(const QString& path) {
    const Opened opened = tryOpen(path);
    if (!opened.ok) {
        std::cout << "Failed to open file " << path.toStdString() << ": " << opened.reason
                  << std::endl;
        close();
        return false;
    }
    std::cout << (opened.appended ? "Appending to file " : "Writing to new file ")
              << path.toStdString() << std::endl;
    return true;
}

void Recorder::closeFile() {
    if (wmv_.recfile) wmv_.recfile->flush();
    wmv_.recfile.reset();
    wmv_.record = false;
}

void Recorder::close() {
    closeFile();
    wmv_.recording.asked = false;
    wmv_.recording.writing = false;
}

void Recorder::noteLine(bool ok) {
    if (!wmv_.recording.asked) return;
    wmv_.recording.writing = ok;
    if (!ok) ++wmv_.recording.linesNotWritten;
}

bool Recorder::header() {
    const RecordColumns columns = recordColumns(wmv_);
    if (wmv_.useWLM) wmv_.wlmOK = WLM_load ? WLM_load() : false;
    headerKey_ = recordHeader(columns, false);
    return recordWrite(wmv_, recordHeader(columns, wmv_.wlmOK));
}

void Recorder::writeHeader() {
    header(); // a failure is reported by the record file, once
}

void Recorder::line(const Reading& r) {
    // Only good readings are recorded, each once: a reading that is not good
    // (no signal, reference lost, settling, ...) has no line, and neither has
    // a display step that brought no new reading, so the last good value is
    // never written again as if measured anew; the file simply has no lines
    // for that time.
    if (!r.good() || !r.rawNm) return;
    if (lastRecorded_ && *lastRecorded_ == r.time) return;
    if (beforeLine) beforeLine(r.time);
    if (!wmv_.recfile) {
        // No file open (it could not be opened): the line is lost, and counted.
        lastRecorded_ = r.time;
        noteLine(false);
        return;
    }
    // What a column holds changed (unit, width or uncertainty, multiplier,
    // format): a new header names it before the first line of the new kind.
    if (recordHeader(recordColumns(wmv_), false) != headerKey_) writeHeader();
    const bool detailed = (wmv_.debug & 1) != 0;
    RecordValues v;
    // The time of the reading, not of writing it: the display work between the
    // measurement and this line (plot, exposure, status) would add its jitter
    // to the record's times.
    v.time = recordTimeText(
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(wholeMilliseconds(r.time))));
    const WaveStr text = makeWaveStr(wmv_, &r, "", "");
    v.waveval = text.value;
    v.waveUncertStr = text.width;
    v.temp1avg = r.temperatureC;
    v.press = r.pressureHpa;
    if (detailed) {
        v.waveunc = wmv_.waveunc;
        v.wavelength1d = wmv_.wavelength1d;
        v.uncorrectedVac = RawToVac(wmv_.waveunc, r.air);
        v.row2d = wmv_.row2d;
        v.row = wmv_.row;
        v.col1d = wmv_.col1d;
        v.col2d = wmv_.col2d;
        v.refcorrect = wmv_.refcorrect;
        v.refrowf = wmv_.refrowf;
        if (wmv_.wlmOK && WLM_getwavelength) v.wlm = WLM_getwavelength();
        if (v.wlm) wmv_.hfwavelength = v.wlm;
    }
    lastRecorded_ = r.time;
    // A failure is reported by the record file, once, and counted here.
    noteLine(recordWrite(wmv_, recordLine(v, detailed)));
}
