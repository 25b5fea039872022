#pragma once

// What the main window's tools share: the state record, the driver, the main
// window they sit beside, the file and message dialogs (replaceable, so tests
// answer them), the clock of time-stamped file names, and the one remembered
// acquisition flag of the network dialog and the device terminal.

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtWidgets/QMessageBox>
#include <functional>

struct Wmv;
class Wavemeter;
class QWidget;

struct ToolContext {
    ToolContext(Wmv& wmv, Wavemeter& wm, QWidget* mainwin);

    Wmv& wmv;
    Wavemeter& wm;
    QWidget* mainwin;

    // Save-file dialog: title, starting path, filter, whether to ask before
    // replacing a file. Returns the chosen name, empty when cancelled.
    std::function<QString(const QString& title, const QString& start, const QString& filter,
                          bool confirmOverwrite)>
        askSaveFile;
    // Message or question box: icon, title, text, buttons; returns the button.
    std::function<QMessageBox::StandardButton(QMessageBox::Icon icon, const QString& title,
                                              const QString& text,
                                              QMessageBox::StandardButtons buttons)>
        ask;
    // Local time of time-stamped file names.
    std::function<QDateTime()> now;
    // Acquisition as it was when the network dialog or the terminal opened.
    bool savedAcquire = false;

    // Dialog font: the application font size plus 2 pixels.
    int dialogFontPixels() const;
    // Tool dialogs go to the main window's x and y = max(20, y - height).
    void placeDialog(QWidget* dialog, int height) const;
    // The chosen file's folder becomes the data folder and is created with
    // its parents. False (with a message) when the folder cannot be made; the
    // data folder is then left as it was.
    bool takeFolderOf(const QString& chosenFile);
};
