/*
 * Follows settings from the store to the program: values written by the two write functions, or
 * set key by key, are read back by readSavedSettings, and one test passes the result on to a Wmv
 * through applySavedSettings. Two groups of values are kept apart. Those of the main window come
 * back only when both a geometry and a readable plot size are stored, while those of the settings
 * dialog come back without them. The fixture gives its tests an empty store in a temporary folder,
 * and the plain tests call the text conversions directly.
 */
#include "mainwindow/savedsettings.h"

#include "core/wmv.h"
#include "mainwindow/applysettings.h"

#include "tempsettings.h"

#include <gtest/gtest.h>

#include <QtCore/QSettings>
#include <cmath>

namespace {

// A stored window geometry: any non-empty blob counts for reading.
const QByteArray kGeom("geometry-blob");

// The order of the members matters: temp redirects the settings path in its constructor, which
// affects only QSettings objects made later, so it has to come before store. Destruction runs the
// other way round, so the store writes its pending changes while the folder still exists.
class SavedSettingsTest : public ::testing::Test {
protected:
    TempSettings temp;
    std::unique_ptr<QSettings> store = openSettings();
};

} // namespace

TEST_F(SavedSettingsTest, StoreUsesTheOrganisationAndTheTemporaryFolder) {
    EXPECT_EQ(store->organizationName(), QStringLiteral("Vekonis"));
    EXPECT_TRUE(store->fileName().startsWith(temp.path())) << store->fileName().toStdString();
}

TEST_F(SavedSettingsTest, FirstRunRestoresNothing) {
    const SavedSettings s = readSavedSettings(*store);
    EXPECT_FALSE(s.complete);
    // With nothing stored, the plot size is the 6 x 4 that also serves as the lower limit for
    // stored sizes.
    EXPECT_DOUBLE_EQ(s.fig.width, 6.0);
    EXPECT_DOUBLE_EQ(s.fig.height, 4.0);
    EXPECT_EQ(s.gain, 0);
    EXPECT_FALSE(s.units);
    EXPECT_FALSE(s.interval);
    EXPECT_FALSE(s.shutter);
    EXPECT_FALSE(s.extradig);
    EXPECT_FALSE(s.dialogSaved);
}

TEST_F(SavedSettingsTest, RestoringStopsWithoutGeometryOrPlotSize) {
    store->setValue(QStringLiteral("Gain"), QStringLiteral("3"));
    store->setValue(QStringLiteral("Extradigit"), QStringLiteral("true"));
    // The plot size is stored as a list of two texts, width first.
    store->setValue(QStringLiteral("FigGeom"),
                    QStringList{QStringLiteral("7"), QStringLiteral("5")});
    EXPECT_FALSE(readSavedSettings(*store).complete); // no geometry
    // The stored gain of 3 is not taken: reading gives up on the window's values before it gets
    // there.
    EXPECT_EQ(readSavedSettings(*store).gain, 0);

    store->setValue(QStringLiteral("WindowGeom"), kGeom);
    // A single text in place of the list cannot be read as two numbers, so the geometry now
    // present is not enough.
    store->setValue(QStringLiteral("FigGeom"), QStringLiteral("seven by five"));
    const SavedSettings s = readSavedSettings(*store);
    EXPECT_FALSE(s.complete); // unreadable plot size
    EXPECT_DOUBLE_EQ(s.fig.width, 6.0);
    EXPECT_FALSE(s.units);
    // The settings dialog's values stand alone: written when it was confirmed.
    EXPECT_TRUE(s.dialogSaved);
    EXPECT_TRUE(s.extradig);
}

// A first run ended by "die" or a crash never saved the window; the values of
// the settings dialog confirmed in it are still restored.
TEST_F(SavedSettingsTest, DialogValuesWithoutAnyWindowGeometry) {
    DialogSettings d;
    d.maxshutter = 250.0;
    d.maxinterval = 30.0;
    d.orvwidth = 0.35;
    d.waveMult = 2.0;
    d.extradig = true;
    writeDialogSettings(*store, d);
    const SavedSettings s = readSavedSettings(*store);
    EXPECT_FALSE(s.complete);
    EXPECT_TRUE(s.dialogSaved);
    Wmv wmv;
    // Set beforehand so that a restore which wrongly touched the unit would show.
    wmv.units = "nm air";
    wmv.unitidx = 1;
    applySavedSettings(s, wmv);
    EXPECT_DOUBLE_EQ(wmv.maxshutter, 250.0);
    EXPECT_DOUBLE_EQ(wmv.maxinterval, 30.0);
    EXPECT_DOUBLE_EQ(wmv.orvwidth, 0.35);
    EXPECT_DOUBLE_EQ(wmv.wave_mult, 2.0);
    EXPECT_TRUE(wmv.extradig);
    EXPECT_EQ(wmv.units, "nm air"); // the window's own values are not there to restore
}

TEST_F(SavedSettingsTest, RoundTripOfTheCloseValues) {
    SettingsToSave out;
    out.windowGeom = kGeom;
    // Both sides lie above the 6 x 4 minimum, so they come back unchanged.
    out.fig = {7.25, 5.5};
    out.units = QStringLiteral("THz");
    out.interval = 0.3;
    out.fit2d = false;
    out.autoExpose = true;
    out.shutter = 12.345678;
    out.gain = 3;
    // Given without a separator at the end; the value read back below has one added.
    out.datadir = QStringLiteral("/data/runs");
    writeSavedSettings(*store, out);

    // Booleans are kept as the texts "true" and "false".
    EXPECT_EQ(store->value(QStringLiteral("AutoExpose")).toString(), QStringLiteral("true"));
    EXPECT_EQ(store->value(QStringLiteral("Fit2d")).toString(), QStringLiteral("false"));

    // A second QSettings object on the same store sees the first one's values at once, since Qt
    // shares them within a process.
    const SavedSettings in = readSavedSettings(*openSettings());
    ASSERT_TRUE(in.complete);
    EXPECT_EQ(in.windowGeom, kGeom);
    EXPECT_DOUBLE_EQ(in.fig.width, 7.25);
    EXPECT_DOUBLE_EQ(in.fig.height, 5.5);
    // The fallback differs from the expected value, so a missing setting fails the comparison
    // instead of dereferencing an empty optional.
    EXPECT_EQ(in.units.value_or(QString()), QStringLiteral("THz"));
    EXPECT_DOUBLE_EQ(in.interval.value_or(-1), 0.3);
    EXPECT_FALSE(in.fit2d);
    EXPECT_TRUE(in.autoExpose);
    EXPECT_DOUBLE_EQ(in.shutter.value_or(-1), 12.345678);
    EXPECT_EQ(in.gain, 3);
    EXPECT_EQ(in.datadir.value_or(QString()), QStringLiteral("/data/runs/"));
    // Never written by the settings dialog.
    EXPECT_FALSE(in.maxinterval);
    EXPECT_FALSE(in.orvwidth);
    EXPECT_FALSE(in.extradig);
}

TEST_F(SavedSettingsTest, SmallPlotSizesAreRaised) {
    store->setValue(QStringLiteral("WindowGeom"), kGeom);
    // Stored width and height, then the expected ones. Each side is raised by itself: 8 x 3
    // becomes 8 x 4 and keeps its width.
    const double cases[][4] = {{5, 3, 6, 4}, {8, 3, 8, 4}};
    for (const auto& c : cases) {
        store->setValue(QStringLiteral("FigGeom"), figSizeToSetting(FigSize{c[0], c[1]}));
        const SavedSettings s = readSavedSettings(*store);
        ASSERT_TRUE(s.complete);
        EXPECT_DOUBLE_EQ(s.fig.width, c[2]);
        EXPECT_DOUBLE_EQ(s.fig.height, c[3]);
    }
}

TEST(SettingConversions, GainIndex) {
    // Only whole numbers from 0 to 4 are taken. Anything else gives 0 and not the nearest index: 5
    // does not become 4, nor does 2.5 become 2.
    const std::pair<const char*, int> cases[] = {{"0", 0},  {"3", 3},  {"4", 4},   {"5", 0},
                                                 {"-1", 0}, {"x8", 0}, {"2.5", 0}, {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(gainIndexFromSetting(QString::fromLatin1(c.first)), c.second) << c.first;
    EXPECT_EQ(gainIndexFromSetting(QVariant()), 0);
}

// The comparison is exact, including case, so a missing value counts as false.
TEST(SettingConversions, BooleansCompareWithTrue) {
    EXPECT_TRUE(settingIsTrue(QStringLiteral("true")));
    EXPECT_FALSE(settingIsTrue(QStringLiteral("True")));
    EXPECT_FALSE(settingIsTrue(QStringLiteral("1")));
    EXPECT_FALSE(settingIsTrue(QVariant()));
}

TEST(SettingConversions, DataDirectoryGetsOneTrailingSeparator) {
    EXPECT_EQ(withTrailingSeparator(QStringLiteral("/data")), QStringLiteral("/data/"));
    EXPECT_EQ(withTrailingSeparator(QStringLiteral("/data/")), QStringLiteral("/data/"));
    // A backslash at the end counts as a separator too, so no slash is added after it.
    EXPECT_EQ(withTrailingSeparator(QStringLiteral("C:\\data\\")), QStringLiteral("C:\\data\\"));
}

TEST_F(SavedSettingsTest, DialogValuesAndALineWidthThatIsNotANumber) {
    store->setValue(QStringLiteral("WindowGeom"), kGeom);
    store->setValue(QStringLiteral("FigGeom"), figSizeToSetting(FigSize{}));
    DialogSettings d;
    d.maxshutter = 250;
    d.maxinterval = 30;
    // Not a number is written as the text "0", so the setting is present and reads as 0.0.
    d.orvwidth = std::nan("");
    d.waveMult = 2;
    d.extradig = true;
    writeDialogSettings(*store, d);
    EXPECT_EQ(store->value(QStringLiteral("ORVwidth")).toString(), QStringLiteral("0"));

    SavedSettings s = readSavedSettings(*store);
    EXPECT_DOUBLE_EQ(s.maxshutter.value_or(-1), 250);
    EXPECT_DOUBLE_EQ(s.maxinterval.value_or(-1), 30);
    EXPECT_DOUBLE_EQ(s.orvwidth.value_or(-1), 0.0);
    EXPECT_DOUBLE_EQ(s.waveMult.value_or(-1), 2);
    EXPECT_TRUE(s.extradig);

    // A width written by hand that is not a number reads as 0.0.
    for (const char* text : {"nan", "wide"}) {
        store->setValue(QStringLiteral("ORVwidth"), QString::fromLatin1(text));
        s = readSavedSettings(*store);
        ASSERT_TRUE(s.orvwidth) << text;
        EXPECT_DOUBLE_EQ(*s.orvwidth, 0.0) << text;
    }
}
