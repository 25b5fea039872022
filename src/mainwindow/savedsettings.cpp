/*
 * Translates between the program's settings and the entries of a QSettings store. Numbers and
 * flags are written as text and parsed again on reading, so a missing or unreadable entry can be
 * told from a real value. There are two groups, each with its own writer: the settings dialog's
 * values, and the window geometry with the measurement settings. readSavedSettings reads both, the
 * dialog's group first, so that those values survive when the rest is rejected.
 */
#include "mainwindow/savedsettings.h"

#include "analysis/numtext.h"

#include <QtCore/QSettings>
#include <QtCore/QStringList>
#include <cmath>

const char* const kSettingsOrganisation = "Vekonis";
const char* const kSettingsApplication = "vekonis.com";

namespace {

QString boolText(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// 17 significant digits are enough for a double to read back as exactly the same value; 0.1 is
// written as 0.10000000000000001.
QString numberText(double v) {
    return QString::number(v, 'g', 17);
}

} // namespace

std::unique_ptr<QSettings> openSettings() {
    // QSettings is a QObject and cannot be copied, hence the pointer; the caller owns the store.
    return std::make_unique<QSettings>(QString::fromLatin1(kSettingsOrganisation),
                                       QString::fromLatin1(kSettingsApplication));
}

// The match is exact: a missing entry, "1" and "True" all count as false.
bool settingIsTrue(const QVariant& v) {
    return v.toString() == QStringLiteral("true");
}

std::optional<double> settingNumber(const QVariant& v) {
    // A missing key arrives as an invalid QVariant and gives no value instead of 0, so the caller
    // can tell the two apart.
    if (!v.isValid()) return std::nullopt;
    return parseNumber(v.toString().toStdString());
}

int gainIndexFromSetting(const QVariant& v) {
    const std::optional<int> i = parseInteger(v.toString().toStdString());
    // The result can index a table of kGainCount entries: -1, kGainCount itself and text that is
    // no integer all become 0.
    return i && *i >= 0 && *i < kGainCount ? *i : 0;
}

std::optional<FigSize> figSizeFromSetting(const QVariant& v) {
    if (!v.isValid()) return std::nullopt;
    QStringList parts = v.toStringList();
    // A plain string converts to a list of one element, so both the list written by
    // figSizeToSetting and a single text such as "8,6" are accepted. "8" or "8,6,1" does not give
    // two parts and is refused.
    if (parts.size() == 1) parts = parts.front().split(QLatin1Char(','));
    if (parts.size() != 2) return std::nullopt;
    const std::optional<double> w = parseNumber(parts[0].toStdString());
    const std::optional<double> h = parseNumber(parts[1].toStdString());
    if (!w || !h) return std::nullopt;
    return limitFigSize(*w, *h);
}

QVariant figSizeToSetting(const FigSize& s) {
    return QStringList{numberText(s.width), numberText(s.height)};
}

QString withTrailingSeparator(const QString& dir) {
    // Either kind of separator is accepted as it stands. An empty dir would turn into "/", the
    // root folder, which is why readSavedSettings tests for empty text first.
    if (dir.endsWith(QLatin1Char('/')) || dir.endsWith(QLatin1Char('\\'))) return dir;
    return dir + QLatin1Char('/');
}

namespace {

// The settings dialog's keys, whatever else the store holds.
void readDialogSettings(const QSettings& store, SavedSettings& s) {
    // One of the five keys is enough to set dialogSaved.
    for (const char* key : {"Maxshutter", "Maxinterval", "ORVwidth", "Multiplier", "Extradigit"})
        s.dialogSaved = s.dialogSaved || store.contains(QString::fromLatin1(key));
    s.maxshutter = settingNumber(store.value(QStringLiteral("Maxshutter")));
    s.maxinterval = settingNumber(store.value(QStringLiteral("Maxinterval")));
    const QVariant orv = store.value(QStringLiteral("ORVwidth"));
    // A missing entry leaves orvwidth at its initial value, while one that is present but
    // unreadable or NaN gives 0.0. writeDialogSettings likewise stores NaN as 0.
    if (orv.isValid()) {
        const std::optional<double> w = settingNumber(orv);
        s.orvwidth = w && !std::isnan(*w) ? *w : 0.0;
    }
    s.waveMult = settingNumber(store.value(QStringLiteral("Multiplier")));
    s.extradig = settingIsTrue(store.value(QStringLiteral("Extradigit")));
}

} // namespace

SavedSettings readSavedSettings(const QSettings& store) {
    SavedSettings s;
    readDialogSettings(store, s);
    const QVariant geom = store.value(QStringLiteral("WindowGeom"));
    const std::optional<FigSize> fig = figSizeFromSetting(store.value(QStringLiteral("FigGeom")));
    const QByteArray blob = geom.toByteArray();
    // Geometry and figure size are needed together; without either, the remaining entries are not
    // read and complete is not set.
    if (blob.isEmpty() || !fig) return s; // first run or a damaged store: only the dialog's values
    s.complete = true;
    s.windowGeom = blob;
    s.fig = *fig;

    const QVariant units = store.value(QStringLiteral("Units"));
    // Without an entry the initial units of SavedSettings stay. The optional numbers below become
    // empty instead, and the flags false.
    if (units.isValid()) s.units = units.toString();
    s.interval = settingNumber(store.value(QStringLiteral("Interval")));
    s.fit2d = settingIsTrue(store.value(QStringLiteral("Fit2d")));
    s.shutter = settingNumber(store.value(QStringLiteral("Shutter")));
    s.autoExpose = settingIsTrue(store.value(QStringLiteral("AutoExpose")));
    s.gain = gainIndexFromSetting(store.value(QStringLiteral("Gain")));
    const QVariant datadir = store.value(QStringLiteral("Datadir"));
    if (datadir.isValid() && !datadir.toString().isEmpty())
        s.datadir = withTrailingSeparator(datadir.toString());
    return s;
}

void writeSavedSettings(QSettings& store, const SettingsToSave& s) {
    store.setValue(QStringLiteral("WindowGeom"), s.windowGeom);
    store.setValue(QStringLiteral("FigGeom"), figSizeToSetting(s.fig));
    store.setValue(QStringLiteral("Units"), s.units);
    store.setValue(QStringLiteral("Interval"), numberText(s.interval));
    store.setValue(QStringLiteral("Fit2d"), boolText(s.fit2d));
    store.setValue(QStringLiteral("AutoExpose"), boolText(s.autoExpose));
    store.setValue(QStringLiteral("Shutter"), numberText(s.shutter));
    store.setValue(QStringLiteral("Gain"), QString::number(s.gain));
    // Stored as given; the trailing separator is added on reading.
    store.setValue(QStringLiteral("Datadir"), s.datadir);
    // Writes the entries out now instead of leaving it to QSettings' own later moment.
    store.sync();
}

void writeDialogSettings(QSettings& store, const DialogSettings& s) {
    store.setValue(QStringLiteral("Maxshutter"), numberText(s.maxshutter));
    store.setValue(QStringLiteral("Maxinterval"), numberText(s.maxinterval));
    store.setValue(QStringLiteral("ORVwidth"),
                   numberText(std::isnan(s.orvwidth) ? 0.0 : s.orvwidth));
    store.setValue(QStringLiteral("Multiplier"), numberText(s.waveMult));
    store.setValue(QStringLiteral("Extradigit"), boolText(s.extradig));
    store.sync();
}
