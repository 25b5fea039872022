/*
 * Checks how stored settings are carried into the program's state and back out, with no window or
 * instrument involved. Three tests fill a SavedSettings, pass it to applySavedSettings and compare
 * the Wmv fields; the last goes the other way through settingsToSave. The complete flag decides
 * whether a store counts at all, so a test that expects a change must set it first.
 */
#include "mainwindow/applysettings.h"

#include "core/wmv.h"

#include <gtest/gtest.h>

TEST(ApplySettings, IncompleteStoreChangesNothing) {
    Wmv wmv;
    wmv.extradig = true; // from the configuration file
    wmv.units = "nm air";
    wmv.unitidx = 1;
    SavedSettings s; // first run
    // These values differ from those in wmv, so a field applied by mistake would show.
    s.extradig = false;
    s.units = QStringLiteral("THz");
    applySavedSettings(s, wmv);
    EXPECT_TRUE(wmv.extradig);
    EXPECT_EQ(wmv.units, "nm air");
    EXPECT_EQ(wmv.unitidx, 1);
}

TEST(ApplySettings, CompleteStoreSetsTheFields) {
    Wmv wmv;
    wmv.extradig = true; // configuration; the settings dialog was never confirmed
    wmv.Fit2d = true;
    wmv.show2d = true;
    const double shutter = wmv.shutter;
    SavedSettings s;
    s.complete = true;
    s.units = QStringLiteral("THz");
    s.interval = 2.5;
    s.fit2d = false;
    s.autoExpose = true;
    s.shutter = 99.0;
    s.datadir = QStringLiteral("/tmp/x/");
    s.maxinterval = 30.0;
    s.orvwidth = 0.0;
    s.waveMult = 2.0;
    applySavedSettings(s, wmv);
    EXPECT_EQ(wmv.units, "THz");
    EXPECT_EQ(wmv.unitidx, 3);
    EXPECT_DOUBLE_EQ(wmv.interval, 2.5);
    EXPECT_FALSE(wmv.Fit2d);
    // The store sets only fit2d; turning the fit off must clear show2d with it.
    EXPECT_FALSE(wmv.show2d);
    EXPECT_TRUE(wmv.autoshutter);
    EXPECT_EQ(wmv.datadir, "/tmp/x/");
    EXPECT_DOUBLE_EQ(wmv.maxinterval, 30.0);
    EXPECT_DOUBLE_EQ(wmv.wave_mult, 2.0);
    // Never assigned in s, so its default of false replaces the configured true.
    EXPECT_FALSE(wmv.extradig);
    EXPECT_DOUBLE_EQ(wmv.shutter, shutter); // the exposure goes through the instrument
}

TEST(ApplySettings, UnknownUnitIsIgnoredAndWavenumberFound) {
    Wmv wmv;
    SavedSettings s;
    s.complete = true;
    s.units = QStringLiteral("furlongs");
    applySavedSettings(s, wmv);
    EXPECT_EQ(wmv.units, "nm vac");
    EXPECT_EQ(wmv.unitidx, 0);

    // The same wmv is still at index 0, so reaching 4 proves the lookup.
    s.units = QString::fromStdString(wmv.unitlist[4]);
    applySavedSettings(s, wmv);
    EXPECT_EQ(wmv.unitidx, 4);
}

TEST(ApplySettings, SavedValuesComeFromTheState) {
    Wmv wmv;
    wmv.units = "nm raw";
    wmv.interval = 1.5;
    wmv.Fit2d = false;
    wmv.autoshutter = true;
    wmv.shutter = 7.5;
    wmv.datadir = "/d/";
    // Figure size and gain are passed in, not read from wmv.
    const SettingsToSave s = settingsToSave(wmv, QByteArray("g"), FigSize{6.5, 4.5}, 4);
    EXPECT_EQ(s.units, QStringLiteral("nm raw"));
    EXPECT_DOUBLE_EQ(s.interval, 1.5);
    EXPECT_FALSE(s.fit2d);
    EXPECT_TRUE(s.autoExpose);
    EXPECT_DOUBLE_EQ(s.shutter, 7.5);
    EXPECT_EQ(s.gain, 4);
    EXPECT_EQ(s.datadir, QStringLiteral("/d/"));
    EXPECT_DOUBLE_EQ(s.fig.width, 6.5);
}
