/*
 * Moves values between the stored settings and the state record, in both directions. Optional
 * values overwrite a field only when present, so whatever the record held before serves as the
 * default and must be filled in first.
 */
#include "mainwindow/applysettings.h"

#include "core/wmv.h"

#include <algorithm>

void applyDialogSettings(const SavedSettings& s, Wmv& wmv) {
    if (s.maxshutter) wmv.maxshutter = *s.maxshutter;
    if (s.maxinterval) wmv.maxinterval = *s.maxinterval;
    if (s.orvwidth) wmv.orvwidth = *s.orvwidth;
    if (s.waveMult) wmv.wave_mult = *s.waveMult;
    // extradig is a plain value, not an optional, so dialogSaved has to tell whether it was ever
    // stored.
    if (s.dialogSaved) wmv.extradig = s.extradig;
}

void applySavedSettings(const SavedSettings& s, Wmv& wmv) {
    if (!s.complete) {
        applyDialogSettings(s, wmv);
        return;
    }
    if (s.units) {
        const std::string unit = s.units->toStdString();
        const auto it = std::find(wmv.unitlist.begin(), wmv.unitlist.end(), unit);
        // Unit and index change together or not at all, so they keep naming the same entry; a
        // match on the third entry gives index 2.
        if (it != wmv.unitlist.end()) {
            wmv.units = unit;
            wmv.unitidx = static_cast<int>(it - wmv.unitlist.begin());
        }
    }
    if (s.interval) wmv.interval = *s.interval;
    wmv.Fit2d = s.fit2d;
    wmv.show2d = wmv.Fit2d;
    wmv.autoshutter = s.autoExpose;
    if (s.datadir) wmv.datadir = s.datadir->toStdString();
    applyDialogSettings(s, wmv);
    // Has to come after applyDialogSettings(), which leaves extradig alone when the dialog was
    // never confirmed.
    wmv.extradig = s.extradig; // never confirmed: off, whatever the configuration said
}

SettingsToSave settingsToSave(const Wmv& wmv, const QByteArray& windowGeom, const FigSize& fig,
                              int gain) {
    SettingsToSave s;
    s.windowGeom = windowGeom;
    s.fig = fig;
    s.units = QString::fromStdString(wmv.units);
    s.interval = wmv.interval;
    s.fit2d = wmv.Fit2d;
    s.autoExpose = wmv.autoshutter;
    s.shutter = wmv.shutter;
    s.gain = gain;
    s.datadir = QString::fromStdString(wmv.datadir);
    return s;
}

DialogSettings dialogSettings(const Wmv& wmv) {
    DialogSettings d;
    d.maxshutter = wmv.maxshutter;
    d.maxinterval = wmv.maxinterval;
    d.orvwidth = wmv.orvwidth;
    d.waveMult = wmv.wave_mult;
    d.extradig = wmv.extradig;
    return d;
}
