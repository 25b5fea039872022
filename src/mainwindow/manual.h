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
// empty). When the file is absent or cannot be opened, a box titled "Manual
// not found" names the path.
void open_manual_local(ToolContext& ctx, const std::function<bool(const QUrl&)>& open = {});
void open_manual_url(const std::function<bool(const QUrl&)>& open = {});
