#pragma once

// Between the settings store and the state record: which restored choices
// become which fields, and what is saved on close.

#include "mainwindow/savedsettings.h"

struct Wmv;

// Puts the restored choices into the state record: display unit and its index
// (a unit not in the unit list is ignored), interval, 2-D mode (and show2d),
// automatic exposure, data directory, the settings dialog's values. The
// exposure is not touched: it goes to the instrument (camtime) first. When the
// store was incomplete (no window geometry: first run, or runs that never
// closed the window) only the settings dialog's values are applied, and only
// when the dialog was ever confirmed.
void applySavedSettings(const SavedSettings& s, Wmv& wmv);
// The settings dialog's five values alone (maximum exposure and interval,
// line width, multiplier, each when stored; the extra digit when the dialog
// was ever confirmed).
void applyDialogSettings(const SavedSettings& s, Wmv& wmv);

// The values saved on close, from the state record and the window.
SettingsToSave settingsToSave(const Wmv& wmv, const QByteArray& windowGeom, const FigSize& fig,
                              int gain);

// The settings dialog's five values from the state record.
DialogSettings dialogSettings(const Wmv& wmv);
