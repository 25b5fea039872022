/*
 * Supplies the default dialogs and clock for the tools, and the rules they share for placing
 * windows and choosing the data folder. The dialogs and the clock are function members, so
 * replacing one changes what later calls through it do. takeFolderOf belongs between choosing a
 * file and writing it.
 */
#include "mainwindow/toolcontext.h"

#include "core/wmv.h"
#include "mainwindow/toolrules.h"

#include <QtCore/QDir>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <iostream>

ToolContext::ToolContext(Wmv& wmv_, Wavemeter& wm_, QWidget* mainwin_)
    : wmv(wmv_), wm(wm_), mainwin(mainwin_) {
    // Captures this, so the context must stay where it was built: the functions of a copy would
    // still use the mainwin of the original.
    askSaveFile = [this](const QString& title, const QString& start, const QString& filter,
                         bool confirmOverwrite) {
        QFileDialog::Options opts;
        if (!confirmOverwrite) opts |= QFileDialog::DontConfirmOverwrite;
        return QFileDialog::getSaveFileName(mainwin, title, start, filter, nullptr, opts);
    };
    ask = [this](QMessageBox::Icon icon, const QString& title, const QString& text,
                 QMessageBox::StandardButtons buttons) {
        QMessageBox box(icon, title, text, buttons, mainwin);
        return static_cast<QMessageBox::StandardButton>(box.exec());
    };
    now = [] { return QDateTime::currentDateTime(); };
}

int ToolContext::dialogFontPixels() const {
    return wmv.fontsize + 2;
}

void ToolContext::placeDialog(QWidget* dialog, int height) const {
    if (!mainwin) return;
    dialog->move(mainwin->x(), std::max(20, mainwin->y() - height));
}

bool ToolContext::takeFolderOf(const QString& chosenFile) {
    const QString dir = folderOf(chosenFile);
    if (!QDir().mkpath(dir)) {
        std::cout << "Unable to create folder " << dir.toStdString() << std::endl;
        return false;
    }
    // Reached only once the folder exists. folderOf ends the path with a slash, so a file name can
    // be appended directly.
    wmv.datadir = dir.toStdString();
    return true;
}
