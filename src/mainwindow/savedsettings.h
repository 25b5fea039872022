#pragma once

// The user's choices kept between runs in the per-user settings store
// (organisation "Vekonis"): what the main window reads at start and writes on
// close, and the five keys the settings dialog writes. Only QtCore; the
// window applies the result to the state record and the panel.

#include "mainwindow/windowrules.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <memory>
#include <optional>

class QSettings;

// Organisation and application name of the settings store (the application
// name is the maker's web domain, also the organisation domain).
extern const char* const kSettingsOrganisation;
extern const char* const kSettingsApplication;

// The settings store of this program for the current user.
std::unique_ptr<QSettings> openSettings();

// What the store holds, as read at start. When the window geometry or the plot
// size is missing or unreadable, `complete` is false, `fig` is 6 x 4 and the
// values the window writes on close keep their "not restored" value. The
// settings dialog's five values are read whatever the geometry: the dialog
// writes them when it is confirmed, and a run that never closed its window
// (ended by "die" or a crash) still keeps them; `dialogSaved` says whether any
// of them is stored.
struct SavedSettings {
    bool complete = false;
    QByteArray windowGeom;
    FigSize fig;
    std::optional<QString> units;
    std::optional<double> interval;
    bool fit2d = false;
    std::optional<double> shutter;
    bool autoExpose = false;
    int gain = 0;
    std::optional<QString> datadir;
    std::optional<double> maxshutter;
    std::optional<double> maxinterval;
    std::optional<double> orvwidth;
    std::optional<double> waveMult;
    bool extradig = false;
    bool dialogSaved = false;
};

SavedSettings readSavedSettings(const QSettings& store);

// What the main window writes on close.
struct SettingsToSave {
    QByteArray windowGeom;
    FigSize fig;
    QString units;
    double interval = 0.0;
    bool fit2d = false;
    bool autoExpose = false;
    double shutter = 1.0;
    int gain = 0;
    QString datadir;
};

void writeSavedSettings(QSettings& store, const SettingsToSave& s);

// The settings dialog's keys, written when it is confirmed. A line width that
// is not a number is stored as 0.0.
struct DialogSettings {
    double maxshutter = 400.0;
    double maxinterval = 400.0;
    double orvwidth = 0.0;
    double waveMult = 1.0;
    bool extradig = false;
};

void writeDialogSettings(QSettings& store, const DialogSettings& s);

// Conversions used above, exposed for tests.
bool settingIsTrue(const QVariant& v);                  // the text "true"
std::optional<double> settingNumber(const QVariant& v); // absent or not a number: none
int gainIndexFromSetting(const QVariant& v);            // not an integer 0..4: 0
std::optional<FigSize> figSizeFromSetting(const QVariant& v);
QVariant figSizeToSetting(const FigSize& s);
QString withTrailingSeparator(const QString& dir);
