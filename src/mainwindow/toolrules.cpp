/*
 * Holds the decisions behind the tools as functions that work on their arguments alone, without
 * widgets or the device. One group reads, limits and formats typed text, another judges terminal
 * commands, and a third builds file names. The focus functions build on each other: focusSpot
 * finds the brightest pixel and tests it against the noise from medianAndWidth, and the click and
 * tracking functions turn its row into a sensor row. Input that gives no answer comes back as an
 * empty optional, or as the unchanged row in focusTrackRow.
 */
#include "mainwindow/toolrules.h"

#include "analysis/numtext.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Median and robust width (1.4826 x median absolute deviation, at least
// `floor`) of some values.
template <class T> std::pair<double, double> medianAndWidth(std::vector<T> v, double floor) {
    // v is a copy because nth_element reorders it. An even count takes the upper middle value: 1,
    // 2, 3, 10 has median 3, deviations 2, 1, 0, 7 with middle value 2, and so a width of 2.9652.
    if (v.empty()) return {0.0, floor};
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    const double median = static_cast<double>(*mid);
    std::vector<double> dev;
    dev.reserve(v.size());
    for (const T& x : v)
        dev.push_back(std::fabs(static_cast<double>(x) - median));
    const auto dmid = dev.begin() + static_cast<std::ptrdiff_t>(dev.size() / 2);
    std::nth_element(dev.begin(), dmid, dev.end());
    return {median, std::max(1.4826 * *dmid, floor)};
}

// Compares for equality, so a listed word longer than the three characters passed in can never
// match.
bool startsWithAny(const QString& three, const std::vector<std::string>& words) {
    for (const std::string& w : words)
        if (three == QString::fromStdString(w)) return true;
    return false;
}

} // namespace

std::optional<double> typedNumber(const QString& text) {
    return parseNumber(text.toStdString());
}

std::optional<long long> typedWholeNumber(const QString& text) {
    if (const auto v = parseInteger(text.toStdString())) return *v;
    return std::nullopt;
}

const SettingRow& settingRow(SettingField f) {
    // Rows stand in SettingField order: label, lowest value, highest value, format. Each format
    // must take one double, as settingText passes exactly that. Being static, the table outlives
    // the returned reference.
    static const std::array<SettingRow, kSettingFields> rows{{
        {"Max exposure (ms)", 0.0, 20000.0, "%.1f"},
        {"Max interval (s)", 0.0, 86400.0, "%.1f"},
        {"Min peak width (pm)", 0.0, 500.0, "%.1f"},
        {"Wavelength multiplier", 0.25, 4.0, "%.2f"},
    }};
    return rows[static_cast<std::size_t>(f)];
}

double limitSetting(SettingField f, double value) {
    const SettingRow& r = settingRow(f);
    // For the multiplier, 10 becomes 4.0 and 0.1 becomes 0.25.
    return std::min(std::max(value, r.lo), r.hi);
}

QString settingText(SettingField f, double value) {
    return QString::asprintf(settingRow(f).format, value);
}

QString settingStartText(double value) {
    // Without the fixed decimals of the row format: 400.0 starts as "400" and reads "400.0" once
    // its field has been edited.
    return QString::asprintf("%.6g", value);
}

QString hostPrefix(const QString& address) {
    const QStringList parts = address.split(QLatin1Char('.'));
    QString out;
    // Takes up to three parts, each followed by a dot: "a.b.c.d" gives "a.b.c." and "a.b" gives
    // "a.b.".
    for (int i = 0; i < std::min(3, static_cast<int>(parts.size())); ++i)
        out += parts[i] + QLatin1Char('.');
    return out;
}

bool addressPartsAreNumbers(const QString& text) {
    for (const QString& part : text.split(QLatin1Char('.')))
        if (!typedWholeNumber(part) || part.trimmed() != part) return false;
    return true;
}

std::optional<int> typedPort(const QString& text) {
    const auto v = typedWholeNumber(text);
    // The range is tested on the long long, before the cast could cut off a large number: 65535
    // passes, 65536 does not.
    if (!v || *v < 1 || *v > 65535) return std::nullopt;
    return static_cast<int>(*v);
}

QString netConfirmText(const QString& serial, bool tcp) {
    QString text = QStringLiteral("<font color=#001043><b><center>Are you sure you want to save "
                                  "new values to wavemeter ") +
                   serial + QLatin1Char('?');
    if (tcp) text += QStringLiteral("<p>Doing so will close your TCP/IP network connection.");
    return text;
}

TerminalVerdict terminalVerdict(const QString& text, bool usb,
                                const std::vector<std::string>& exitcmds,
                                const std::vector<std::string>& blockcmds) {
    if (text.trimmed().isEmpty()) return TerminalVerdict::Empty;
    QStringList fields = text.split(QLatin1Char(','));
    for (QString& f : fields)
        f = f.trimmed();
    // The first three characters decide, so longer spellings of a command get the same verdict.
    // Exit words are tested first and win over blocked ones.
    const QString head = text.left(3);
    if (startsWithAny(head, exitcmds)) return TerminalVerdict::Exit;
    if (startsWithAny(head, blockcmds)) return TerminalVerdict::Blocked;
    // Fields are already trimmed, so "get, " counts as having no second field.
    const bool hasSecond = fields.size() > 1 && !fields[1].isEmpty();
    if (head == QLatin1String("cam") && hasSecond) {
        // "cam, snap" has the second field "snap", whose first three letters "sna" block it.
        const QString sub = fields[1].left(3);
        if (sub == QLatin1String("sna") || sub == QLatin1String("bsn"))
            return TerminalVerdict::Blocked;
    }
    if (usb) {
        const bool getset = head == QLatin1String("get") || head == QLatin1String("set");
        // Over USB a bare "get" or "set" is refused, while "get,x" goes on to Send.
        if ((getset && !hasSecond) || head == QLatin1String("pow") || head == QLatin1String("hel"))
            return TerminalVerdict::UsbRefused;
    }
    return TerminalVerdict::Send;
}

QString folderOf(const QString& chosenFile) {
    // A relative name is resolved against the current directory. The root folder already ends in a
    // slash and gets no second one.
    QString dir = QFileInfo(chosenFile).absolutePath();
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir;
}

std::pair<QString, QString> screenshotNames(const QString& chosen) {
    // The endings are appended, not exchanged, so a dot in the name survives: "run.1" gives
    // "run.1.png" and "run.1.pdf".
    return {chosen + QStringLiteral(".png"), chosen + QStringLiteral(".pdf")};
}

QString fullImageName(const QString& chosen, const QDateTime& when) {
    const QFileInfo info(chosen);
    // Drops only the last suffix and its dot: "a.b.tif" gives "a.b". The test on the file name
    // alone keeps dots in folder names out of it, and a name that begins with a dot is kept whole.
    const QString base =
        info.fileName().contains(QLatin1Char('.')) && !info.fileName().startsWith(QLatin1Char('.'))
            ? chosen.left(chosen.size() - info.suffix().size() - 1)
            : chosen;
    return base + when.toString(QStringLiteral("yyMMdd_HHmmss")) + QStringLiteral(".tiff");
}

QString lcdProposedName(const QString& datadir, const QDateTime& when) {
    // No separator is added, so datadir must already end with one.
    return datadir + when.toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".png");
}

int focusClickRow(int row, int y, int h, int sensorheight) {
    const int half = h / 2;
    // Picture rows run against sensor rows: with h = 100 and row = 500, a click at y = 30 gives
    // 520. The limits keep the centre half a picture away from both sensor edges.
    const int r = row + half - y;
    return std::min(std::max(r, half), sensorheight - half);
}

std::optional<FocusSpot> focusSpot(const GreyPicture& p, int first, int last) {
    // The sizes are widened before multiplying so that the product cannot overflow an int.
    if (p.width <= 0 || p.height <= 0 ||
        p.pixels.size() < static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height))
        return std::nullopt;
    first = std::max(first, 0);
    last = std::min(last, p.height - 1);
    if (first > last) return std::nullopt;
    FocusSpot best;
    // Starts below zero so that a picture of zeros still sets best. Of equal pixels the first in
    // row order wins.
    int bestValue = -1;
    for (int r = first; r <= last; ++r)
        for (int c = 0; c < p.width; ++c) {
            const int v = p.pixels[static_cast<std::size_t>(r) * p.width + c];
            if (v > bestValue) {
                bestValue = v;
                best = {r, c};
            }
        }
    // The noise is measured over the whole picture, not just the searched rows. The floor of 1.0
    // keeps the width of a flat picture from being zero.
    const auto [median, width] = medianAndWidth(p.pixels, 1.0);
    if (bestValue - median < kFocusSpotNoiseWidths * width) return std::nullopt;
    return best;
}

std::optional<int> focusLineColumn(const std::vector<double>& y, int edge) {
    const int n = static_cast<int>(y.size());
    edge = std::max(edge, 0);
    // Guarantees at least one column between the edges: with edge = 2, ten values leave columns 2
    // to 7 and four values leave none.
    if (n <= 2 * edge) return std::nullopt;
    const auto first = y.begin() + edge;
    const auto last = y.end() - edge;
    for (auto it = first; it != last; ++it)
        if (!std::isfinite(*it)) return std::nullopt;
    const auto best = std::max_element(first, last);
    const auto [median, width] = medianAndWidth(std::vector<double>(first, last), 1.0);
    if (*best - median < kFocusLineNoiseWidths * width) return std::nullopt;
    // Counted from the start of y, edge included, not from the first searched column.
    return static_cast<int>(best - y.begin());
}

std::optional<int> focusClickOnSpot(const GreyPicture& p, int pictureRow, int y, int sensorheight) {
    // focusSpot cuts this range to the picture, so a click near the border needs no check here.
    const auto spot = focusSpot(p, y - kFocusClickReach, y + kFocusClickReach);
    if (!spot) return std::nullopt;
    return focusClickRow(pictureRow, spot->row, p.height, sensorheight);
}

int focusTrackRow(const GreyPicture& p, int row, int half, int sensorheight) {
    const auto spot = focusSpot(p, 0, p.height - 1);
    if (!spot) return row;
    // The row that would centre the spot: row = 500, height 100 and spot row 40 give 510, and the
    // function returns 502, one step of 2 towards it. clamp needs sensorheight to be at least
    // twice half.
    const int target = std::clamp(row - spot->row + p.height / 2, half, sensorheight - half);
    if (target > row) return row + 2;
    if (target < row) return row - 2;
    return row;
}

std::pair<int, int> focusPictureSize(bool ctrl, bool usb, int winsize, int sensorwidth,
                                     int maxfullrows) {
    // The full-width picture has 10 rows over USB; the square one below does not depend on the
    // link.
    if (ctrl) return {sensorwidth, usb ? 10 : maxfullrows};
    return {winsize, winsize};
}
