#pragma once

// Rules of the tool dialogs and saved files, kept free of widgets so they can
// be tested on their own: settings limits and formats, the network dialog's
// address checks, the device terminal's filter, file names of saved pictures,
// the order of a saved spectrum and the row chosen on the focus picture.

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// ---- typed numbers ----------------------------------------------------------

// A number typed into a field, read by the program's one strict number
// reader: blanks around it are ignored; anything else that is not a finite
// decimal number (empty text, trailing letters, "nan", "inf") gives none.
std::optional<double> typedNumber(const QString& text);
// A whole number typed into a field (decimal, optional sign); none otherwise.
std::optional<long long> typedWholeNumber(const QString& text);

// ---- settings dialog ----------------------------------------------------------

struct SettingRow {
    const char* label;
    double lo;
    double hi;
    const char* format; // how the field shows the limited value
};
// Rows 2..5 of the dialog, in order: max exposure, max interval, min peak
// width, wavelength multiplier.
enum class SettingField { Maxshutter = 0, Maxinterval, Orvwidth, Multiplier };
constexpr int kSettingFields = 4;
const SettingRow& settingRow(SettingField f);
// The value limited to the row's range.
double limitSetting(SettingField f, double value);
// The field's text for a value ("%.1f" or "%.2f").
QString settingText(SettingField f, double value);
// The text a field starts with ("%.6g").
QString settingStartText(double value);

// ---- network settings dialog ----------------------------------------------------

// First three dot-separated parts of the host's address, each followed by a
// dot ("192.168.1.7" -> "192.168.1."). Fewer parts: those there are.
QString hostPrefix(const QString& address);
// Parts separated by dots that all read as whole numbers; neither the number
// of parts nor their range is checked ("300.1.2.3" and "10.1.2" pass,
// "192.168.1." and "a.b.c.d" do not).
bool addressPartsAreNumbers(const QString& text);
// The DHCP value sent for the check box.
constexpr int kDhcpOn = 55;
constexpr int kDhcpOff = 0;
// A TCP port: a whole number from 1 to 65535.
std::optional<int> typedPort(const QString& text);
// The confirmation text of the network dialog.
QString netConfirmText(const QString& serial, bool tcp);

// ---- device terminal ------------------------------------------------------------

enum class TerminalVerdict {
    Empty,      // nothing typed: nothing is sent
    Exit,       // an exit word: close the terminal
    Blocked,    // "Cannot execute that command here"
    UsbRefused, // "Cannot execute via USB"
    Send,       // send the text as typed
};
// Filter of the terminal: exit words and blocked commands are compared with
// the first three characters of the text, exactly.
TerminalVerdict terminalVerdict(const QString& text, bool usb,
                                const std::vector<std::string>& exitcmds,
                                const std::vector<std::string>& blockcmds);

// ---- saved files -----------------------------------------------------------------

// The folder of a chosen file, ending with a separator.
QString folderOf(const QString& chosenFile);
// Saved spectrum: one "%f\t%f\n" line per column in the order of increasing
// raw wavelength (the columns walked backwards when x falls along the row).
// `shown` converts a raw wavelength to what the file holds.
template <class Convert>
QString spectrumFileText(const std::vector<double>& x, const std::vector<double>& y, Convert shown);
// Screenshot files: ".png" and ".pdf" appended to the name as typed.
std::pair<QString, QString> screenshotNames(const QString& chosen);
// Full image: the chosen name without its extension, the time as
// "%y%m%d_%H%M%S" and ".tiff".
QString fullImageName(const QString& chosen, const QDateTime& when);
// Display picture: the data folder, "%Y%m%d-%H%M%S" and ".png".
QString lcdProposedName(const QString& datadir, const QDateTime& when);

// ---- focus picture ----------------------------------------------------------------

// Left click at picture row y (from the top) of a picture h rows high: the new
// row, row + h/2 - y, limited to h/2 .. sensorheight - h/2.
int focusClickRow(int row, int y, int h, int sensorheight);
// A spot on the focus picture: the brightest pixel must stand this many robust
// noise widths (1.4826 x the median absolute deviation of the picture, at
// least one grey level) above the picture's median. The brightest of the
// 25,600 pixels of a picture of pure noise, scaled to 0..255, lies about 4
// widths up; a laser spot, even one of a few hundred counts, lies dozens up.
constexpr double kFocusSpotNoiseWidths = 10.0;
// The same test for the line in the measurement row's spectrum (raw counts;
// the width at least one count).
constexpr double kFocusLineNoiseWidths = 10.0;
// How many picture rows from a click a spot is looked for: the spot's own
// half width plus a click slightly beside it.
constexpr int kFocusClickReach = 10;

// An 8-bit picture held row by row from its top left.
struct GreyPicture {
    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
};
struct FocusSpot {
    int row = 0; // picture row, from the top
    int col = 0;
};
// The brightest pixel of picture rows first..last (limited to the picture)
// when it stands clear of the whole picture's noise; none when only noise is
// there.
std::optional<FocusSpot> focusSpot(const GreyPicture& p, int first, int last);
// The line's position in a spectrum (its first and last `edge` values left
// out): the largest value when it stands clear of the spectrum's own noise
// (its median and robust width); none when the row holds no line.
std::optional<int> focusLineColumn(const std::vector<double>& y, int edge);
// A left click at picture row y on a picture centred on sensor row
// `pictureRow`: the row that centres the spot found within kFocusClickReach
// rows of the click (focusClickRow of the spot's picture row); none when no
// spot is there, and the row stays.
std::optional<int> focusClickOnSpot(const GreyPicture& p, int pictureRow, int y, int sensorheight);
// Row tracking from a refreshed picture centred on `row`: two rows towards
// the brightest spot, limited to half .. sensorheight - half; the row stays
// when the picture holds no spot (tracking never follows noise) or the spot is
// on the picture's middle row.
int focusTrackRow(const GreyPicture& p, int row, int half, int sensorheight);
// Focus picture size: square of `winsize`, or with Ctrl a strip as wide as
// the sensor and `maxfullrows` rows high (10 on a USB link).
std::pair<int, int> focusPictureSize(bool ctrl, bool usb, int winsize, int sensorwidth,
                                     int maxfullrows);

// ---- template definitions -------------------------------------------------------------

template <class Convert>
QString spectrumFileText(const std::vector<double>& x, const std::vector<double>& y,
                         Convert shown) {
    const std::size_t n = std::min(x.size(), y.size());
    QString out;
    const bool backwards = n > 1 && x[n - 1] < x[0];
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = backwards ? n - 1 - k : k;
        out += QString::asprintf("%f\t%f\n", shown(x[i]), y[i]);
    }
    return out;
}
