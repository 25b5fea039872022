/*
 * Finds the PDF manual on disk and has the desktop show it, or opens the web site.
 * open_manual_local asks localManualPath for the file, then pdfViewerMissing for a known obstacle,
 * and only then tries to open it. Whatever stops it ends in one message box. A caller's `open`
 * function replaces the desktop in both open functions.
 */
#include "mainwindow/manual.h"

#include "mainwindow/toolcontext.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QDesktopServices>

const char* const kManualFileName = "vekonis_wavemeter_manual.pdf";
const char* const kMakerWebSite = "https://www.vekonis.com/";

QString localManualPath() {
    // Beside the program in a build folder; in share/doc/vekwave once installed.
    const QDir bin(QCoreApplication::applicationDirPath());
    const QString beside = bin.absoluteFilePath(QString::fromLatin1(kManualFileName));
    const QString installed = QDir::cleanPath(
        bin.absoluteFilePath(QStringLiteral("../share/doc/vekwave/") + kManualFileName));
    // The installed copy is chosen only when it exists and the one beside the program does not.
    // With neither present the path beside the program is returned, and that is the one the
    // "Manual not found" box names. For a program in /usr/bin the installed path becomes
    // /usr/share/doc/vekwave/ plus the file name.
    return QFileInfo(beside).isFile() || !QFileInfo(installed).isFile() ? beside : installed;
}

QString pdfViewerMissing() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        return QStringLiteral("the program xdg-open (Debian package xdg-utils) is not installed");
    const QString mime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (!mime.isEmpty()) {
        QProcess query;
        query.start(mime, {QStringLiteral("query"), QStringLiteral("default"),
                           QStringLiteral("application/pdf")});
        // Only a normal exit with code 0 and empty output counts as "no viewer". A missing
        // xdg-mime, a failure or a timeout proves nothing, so the desktop still gets its try. The
        // caller is blocked for up to three seconds here.
        if (query.waitForFinished(3000) && query.exitStatus() == QProcess::NormalExit &&
            query.exitCode() == 0 && query.readAllStandardOutput().trimmed().isEmpty())
            return QStringLiteral("no program to show PDF files is installed or set up");
    }
#endif
    return {};
}

QString manualNotShownText(const QString& path, const QString& reason) {
    return QStringLiteral("The manual is at ") + path +
           QStringLiteral(", but it cannot be shown: ") + reason +
           QStringLiteral(".\nInstall a PDF viewer (for example evince or okular) or open the file "
                          "with a program of your choice; the manual is also online at ") +
           QString::fromLatin1(kMakerWebSite);
}

void open_manual_local(ToolContext& ctx, const std::function<bool(const QUrl&)>& open) {
    const QString path = localManualPath();
    const QUrl url = QUrl::fromLocalFile(path);
    if (!QFileInfo(path).isFile()) {
        ctx.ask(QMessageBox::Question, QStringLiteral("Manual not found"),
                QStringLiteral("Local copy of wavemeter manual not found at ") + path,
                QMessageBox::Ok);
        return;
    }
    // The file is there: what is missing is a program to show it.
    QString reason = open ? QString() : pdfViewerMissing();
    // Nothing is opened once a reason is known. With a caller's `open` the viewer check is
    // skipped, since the desktop is not involved, and a false result is reported like a refusal by
    // the desktop.
    if (reason.isEmpty() && !(open ? open(url) : QDesktopServices::openUrl(url)))
        reason = QStringLiteral("the desktop found no program to open it");
    if (!reason.isEmpty())
        ctx.ask(QMessageBox::Warning, QStringLiteral("No PDF viewer"),
                manualNotShownText(path, reason), QMessageBox::Ok);
}

void open_manual_url(const std::function<bool(const QUrl&)>& open) {
    const QUrl url(QString::fromLatin1(kMakerWebSite));
    if (open)
        open(url);
    else
        QDesktopServices::openUrl(url);
}
