#pragma once

// Help > Manual: the local copy "vekonis_wavemeter_manual.pdf" beside the
// program, opened with the desktop's viewer, and the maker's web site.

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <functional>

struct ToolContext;

extern const char* const kManualFileName; // "vekonis_wavemeter_manual.pdf"
extern const char* const kMakerWebSite;

// Full path of the local manual: the folder of the program's own files.
QString localManualPath();

// Opens the manual with `open` (the desktop's default application when
// empty). When the file is absent, a box titled "Manual not found" names the
// path. When it is there but cannot be shown, a box titled "No PDF viewer"
// says so, with the file's path and what is missing (xdg-open, or any program
// for PDF files, checked before the desktop is asked; or the desktop's
// refusal).
void open_manual_local(ToolContext& ctx, const std::function<bool(const QUrl&)>& open = {});

// What keeps the desktop from showing a PDF file here, in words ("the
// program xdg-open (Debian package xdg-utils) is not installed", "no program
// to show PDF files is installed or set up"); empty when nothing is known to
// be missing.
QString pdfViewerMissing();
// Text of the "No PDF viewer" box for the manual at path.
QString manualNotShownText(const QString& path, const QString& reason);
void open_manual_url(const std::function<bool(const QUrl&)>& open = {});
