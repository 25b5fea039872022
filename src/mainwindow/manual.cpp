#include "mainwindow/manual.h"

#include "mainwindow/toolcontext.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QDesktopServices>

const char* const kManualFileName = "vekonis_wavemeter_manual.pdf";
const char* const kMakerWebSite = "https://www.vekonis.com/";

QString localManualPath() {
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(QString::fromLatin1(kManualFileName));
}

void open_manual_local(ToolContext& ctx, const std::function<bool(const QUrl&)>& open) {
    const QString path = localManualPath();
    const QUrl url = QUrl::fromLocalFile(path);
    bool ok = QFileInfo(path).isFile();
    if (ok) ok = open ? open(url) : QDesktopServices::openUrl(url);
    if (!ok)
        ctx.ask(QMessageBox::Question, QStringLiteral("Manual not found"),
                QStringLiteral("Local copy of wavemeter manual not found at ") + path,
                QMessageBox::Ok);
}

void open_manual_url(const std::function<bool(const QUrl&)>& open) {
    const QUrl url(QString::fromLatin1(kMakerWebSite));
    if (open)
        open(url);
    else
        QDesktopServices::openUrl(url);
}
