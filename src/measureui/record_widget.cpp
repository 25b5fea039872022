// Recording members of the measurement widget: the Record box and its save
// dialog; the recording itself is the Recorder's (recorder.h).
#include "core/wmv.h"
#include "core/wmvreading.h"
#include "measure/record.h"
#include "measure/recorder.h"
#include "measureui/wmwidget.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>

void WmWidget::closeRecordFile() {
    recorder_->close();
}

void WmWidget::recordChanged(int state) {
    // A recording in progress ends first, whatever the new state, so ticking again while one runs
    // closes the old file before another is asked for.
    if (wmv_.record) closeRecordFile();
    wmv_.record = false;
    if (state != 0) {
        const QString suggested = QDir(QString::fromStdString(wmv_.datadir))
                                      .filePath(suggestedRecordName(QDateTime::currentDateTime()));
        const QString path = askRecordFile
                                 ? askRecordFile(suggested)
                                 : QFileDialog::getSaveFileName(
                                       this, QStringLiteral("Recording file"), suggested,
                                       QStringLiteral("Spectrum data (*.dat);;All files (*)"),
                                       nullptr, QFileDialog::DontConfirmOverwrite);
        // The empty path of a cancelled dialog is tested first and never reaches open. A cancel or
        // a failed open unticks the box, and the earlier recording stays closed.
        if (path.isEmpty() || !recorder_->open(path)) {
            setBox(recordBox, 0);
            return;
        }
    }
    setBox(recordBox, state);
}

void WmWidget::WmProfile_Record_Header() {
    recorder_->writeHeader();
}

void WmWidget::WmProfile_Record() {
    // Takes the reading from the state record as it stands now; the overload below writes the one
    // it is handed.
    recorder_->line(makeReading(wmv_));
}

void WmWidget::WmProfile_Record(const Reading& r) {
    recorder_->line(r);
}
