#include "mainwindow/manual.h"

#include "mainwindow/toolcontext.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QDesktopServices>

const char* const kManualFileName = "vekonis_wavemeter_manual.pdf";
const char* const kMakerWebSite = "https://www.vekonis.com/";

QString localManualPath() {
    // Beside the program in a build folder; in share/doc/vekwave once installed.
    const QDir bin(QCoreApplication::applicationDirPath());
    const QString beside = bin.absoluteFilePath(QString::fromLatin1(kManualFileName));
    const QString installed = QDir::cleanPath(
        bin.absoluteFilePath(QStringLiteral("../share/doc/vekwave/") + kManualFileName));
    return QFileInfo(beside).isFile() || !QFileInfo(installed).isFile() ? beside : installed;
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
