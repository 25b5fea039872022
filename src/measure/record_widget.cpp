// Recording members of the measurement widget.
#include "analysis/units.h"
#include "core/wmv.h"
#include "measure/readout.h"
#include "measure/record.h"
#include "measure/wmwidget.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>

#include <iostream>

void WmWidget::closeRecordFile() {
    // Letting go of the file also runs the RecordFile destructor, which reports lines lost in a
    // failure still going on.
    wmv_.recfile.reset();
}

void WmWidget::recordChanged(int state) {
    // Recording stops before the file is asked for. The dialog runs its own event loop, and
    // whatever runs meanwhile must find record off.
    if (wmv_.record) closeRecordFile();
    wmv_.record = false;
    if (state != 0) {
        const QString suggested = QDir(QString::fromStdString(wmv_.datadir))
                                      .filePath(suggestedRecordName(QDateTime::currentDateTime()));
        // askRecordFile, when set, takes the place of the dialog. Overwriting is not asked about
        // because an existing file is appended to.
        const QString path = askRecordFile
                                 ? askRecordFile(suggested)
                                 : QFileDialog::getSaveFileName(
                                       this, QStringLiteral("Recording file"), suggested,
                                       QStringLiteral("Spectrum data (*.dat);;All files (*)"),
                                       nullptr, QFileDialog::DontConfirmOverwrite);
        if (path.isEmpty()) {
            setBox(recordBox, 0);
            return;
        }
        RecordOpen opened = openRecordFile(path);
        // Kept even when the file itself could not be opened, so the next suggestion starts in the
        // same folder.
        if (!opened.folder.isEmpty()) wmv_.datadir = opened.folder.toStdString();
        bool ok = opened.file != nullptr;
        if (ok) {
            std::cout << (opened.appended ? "Appending to file " : "Writing to new file ")
                      << path.toStdString() << std::endl;
            wmv_.recfile = std::move(opened.file);
            // A file that cannot take its header counts as not opened. RecordFile stays silent
            // until a first write succeeds, so the message below is the report.
            ok = writeRecordHeader();
        }
        if (!ok) {
            std::cout << "Failed to open file " << path.toStdString() << std::endl;
            closeRecordFile();
            setBox(recordBox, 0);
            return;
        }
    }
    // Turned on last, when the header is in the file, so no data line can come before it.
    wmv_.record = state != 0;
    setBox(recordBox, state);
}

bool WmWidget::writeRecordHeader() {
    const RecordColumns columns = recordColumns(wmv_);
    if (wmv_.useWLM) wmv_.wlmOK = WLM_load ? WLM_load() : false;
    // The key leaves out the WLM column, so a change of wlmOK alone does not call for a new
    // header. WmProfile_Record has to compare with the same false, or it would write a header
    // before every line while the meter is available. The key is set even if the write fails:
    // RecordFile keeps the lost header and puts it in front of the next successful write.
    recordHeaderKey_ = recordHeader(columns, false);
    return recordWrite(wmv_, recordHeader(columns, wmv_.wlmOK));
}

void WmWidget::WmProfile_Record_Header() {
    if (!writeRecordHeader()) std::cerr << "Failed to write to the record file" << std::endl;
}

void WmWidget::WmProfile_Record() {
    // No signal: the last good value is not written again as a new
    // measurement; the file simply has no lines for that time.
    if (signalLost(wmv_.looptime, wmv_.last_good_time, wmv_.interval)) return;
    // What a column holds changed (unit, width or uncertainty, multiplier,
    // format): a new header names it before the first line of the new kind.
    if (recordHeader(recordColumns(wmv_), false) != recordHeaderKey_) WmProfile_Record_Header();
    const bool detailed = (wmv_.debug & 1) != 0;
    RecordValues v;
    v.time = recordTimeText(QDateTime::currentDateTime());
    v.waveval = wmv_.waveval;
    v.waveUncertStr = wmv_.waveUncertStr;
    v.temp1avg = wmv_.temp1avg;
    v.press = wmv_.press;
    if (detailed) {
        v.waveunc = wmv_.waveunc;
        v.wavelength1d = wmv_.wavelength1d;
        v.uncorrectedVac =
            RawToVac(wmv_.waveunc, AirState{wmv_.nairmin1, wmv_.press, wmv_.t1longav});
        v.row2d = wmv_.row2d;
        v.row = wmv_.row;
        v.col1d = wmv_.col1d;
        v.col2d = wmv_.col2d;
        v.refcorrect = wmv_.refcorrect;
        v.refrowf = wmv_.refrowf;
        // wlmOK dates from the last header, so the field appears only under a header that names
        // it. The meter may still give no reading; the line then has fourteen fields and
        // hfwavelength keeps its earlier value.
        if (wmv_.wlmOK && WLM_getwavelength) v.wlm = WLM_getwavelength();
        if (v.wlm) wmv_.hfwavelength = v.wlm;
    }
    if (!recordWrite(wmv_, recordLine(v, detailed)))
        std::cerr << "Failed to write to the record file" << std::endl;
}
