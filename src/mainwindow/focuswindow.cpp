/*
 * Switches a live sensor picture on and off, refreshes it and turns clicks on it into row changes.
 * focusImage reads a first picture and opens the window; updateFocus then replaces the picture on
 * each call and may shift v.row. Both hand the picture to keepPicture, so that focusGetmouse can
 * look for a spot in the same pixels the user clicked on. The mode lives in the shared Wmv record
 * (focus, reffocus, focusRefRow), and switchOff clears all three flags.
 */
#include "mainwindow/focuswindow.h"

#include "core/wmv.h"
#include "device/errors.h"
#include "device/wavemeter.h"
#include "mainwindow/toolcontext.h"
#include "mainwindow/toolrules.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <algorithm>
#include <iostream>

WmFocusWindow::WmFocusWindow(std::function<void(Qt::MouseButton, int)> onPress)
    : QLabel(nullptr), onPress_(std::move(onPress)) {
    setWindowTitle(QStringLiteral("Focus"));
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void WmFocusWindow::showPicture(const QImage& picture) {
    setPixmap(QPixmap::fromImage(picture));
    if (size() != picture.size()) setFixedSize(picture.size());
}

void WmFocusWindow::mousePressEvent(QMouseEvent* event) {
    if (onPress_) onPress_(event->button(), event->pos().y());
}

WmFocus::WmFocus(ToolContext& ctx, QPushButton* button, QSpinBox* rowBox,
                 std::function<void(int)> changeRow)
    : ctx_(ctx), button_(button), rowBox_(rowBox), changeRow_(std::move(changeRow)) {}

WmFocus::~WmFocus() {
    // The window has no parent, so it is deleted here, which also ends the callback holding
    // `this`. The QPointer reads null if the window is already gone, and deleting null does
    // nothing.
    delete window_;
}

void WmFocus::showRowBox(int row) {
    if (!rowBox_) return;
    // Without the blocker setValue would emit valueChanged, and showing a row would look like the
    // user entering one. applyRow calls changeRow_ itself.
    const QSignalBlocker quiet(rowBox_);
    rowBox_->setValue(row);
}

void WmFocus::applyRow(int row) {
    showRowBox(row);
    if (changeRow_) changeRow_(row);
}

void WmFocus::keepPicture(const QImage& picture, int row) {
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    picture_.width = grey.width();
    picture_.height = grey.height();
    picture_.pixels.resize(static_cast<std::size_t>(grey.width()) * grey.height());
    // Copied line by line because QImage pads each scan line to a multiple of four bytes: a
    // picture 161 pixels wide takes 164 bytes a line. In pixels the lines follow each other
    // without gaps, so column c of line r is at r * width + c.
    for (int r = 0; r < grey.height(); ++r)
        std::copy_n(grey.constScanLine(r), grey.width(),
                    picture_.pixels.begin() + static_cast<std::ptrdiff_t>(r) * grey.width());
    pictureRow_ = row;
}

void WmFocus::focusImage(Qt::KeyboardModifiers modifiers) {
    Wmv& v = ctx_.wmv;
    // A press while the picture is on switches it off whatever keys are held, so changing between
    // the normal and the reference picture takes two presses.
    if (v.focus) {
        switchOff();
        return;
    }
    v.focus = true;
    // Ctrl chooses the size here and Alt chooses the row and sw value below; the two are
    // independent and can be combined.
    const auto [fx, fy] = focusPictureSize(modifiers & Qt::ControlModifier, v.usb, v.focuswinsize,
                                           v.sensorwidth, v.maxfullrows);
    fsizex_ = fx;
    fsizey_ = fy;
    long sw = v.sw;
    if (modifiers & Qt::AltModifier) {
        sw = static_cast<long>(v.swref);
        v.reffocus = true;
        v.focusRefRow = true;
        if (button_) button_->setText(QStringLiteral("Ref"));
        showRowBox(v.refrow);
    } else {
        v.focusRefRow = false;
        if (button_) button_->setText(QStringLiteral("Focus"));
        showRowBox(v.row);
    }
    // The first picture is read before a window is made, so a failed read opens none; the handler
    // undoes the flags, button text and row box set above.
    QImage first;
    try {
        first = ctx_.wm.subimage(v.sensorwidth / 2, v.sensorheight / 2, fsizex_, fsizey_, sw);
    } catch (const std::exception&) {
        std::cout << "Unable to acquire focus image; turning focus off" << std::endl;
        v.focus = false;
        v.reffocus = false;
        v.focusRefRow = false;
        if (button_) button_->setText(QStringLiteral("Focus"));
        showRowBox(v.row);
        if (window_) window_->close();
        return;
    }
    if (!window_)
        window_ = new WmFocusWindow([this](Qt::MouseButton b, int y) { focusGetmouse(b, y); });
    window_->showPicture(first);
    // This picture was taken at mid-height, not at v.row, so that is the row stored for converting
    // clicks.
    keepPicture(first, v.sensorheight / 2);
    // Placed 180 pixels left of the main window but no nearer than 20 to the left edge: x = 300
    // gives 120, x = 100 gives 20.
    if (QWidget* m = ctx_.mainwin) window_->move(std::max(20, m->x() - 180), m->y());
    window_->show();
    std::cout << "Use left mouse button to centre, right mouse button to save new row" << std::endl;
}

void WmFocus::switchOff() {
    Wmv& v = ctx_.wmv;
    v.focus = false;
    v.reffocus = false;
    v.focusRefRow = false;
    // The window does not delete itself on close, so this hides it and the next focusImage shows
    // the same one again.
    if (window_) window_->close();
    if (button_) button_->setText(QStringLiteral("Focus"));
    showRowBox(v.row);
}

bool WmFocus::updateFocus() {
    Wmv& v = ctx_.wmv;
    const int half = v.focuswinsize / 2;
    const int edge = v.zoom == 25 ? 10 : half;
    int x = 0;
    int row = v.row;
    long sw = v.sw;
    if (v.reffocus) {
        row = v.refrow;
        // Clearing the two lowest bits rounds the column down to a multiple of four: 643 becomes
        // 640. lastGoodX_ is left alone in reference mode, so it keeps the column of the measured
        // line.
        x = static_cast<int>(v.refcol) & ~3;
        sw = static_cast<long>(v.swref);
    } else if (const auto line = focusLineColumn(v.y, edge)) {
        x = *line & ~3;
        if (x + v.colstart + fsizex_ < v.sensorwidth) x += v.colstart;
        lastGoodX_ = x;
    } else {
        // No line in the row: the picture stays where the line was last seen
        // rather than jump to the largest noise sample.
        x = lastGoodX_ >= 0 ? lastGoodX_ : v.sensorwidth / 2;
    }
    // A picture wider than the normal window is centred on the sensor, whatever column was found
    // above.
    if (fsizex_ > v.focuswinsize) x = v.sensorwidth / 2;

    QImage picture;
    try {
        picture = ctx_.wm.subimage(x, row, fsizex_, fsizey_, sw);
    } catch (const std::exception&) {
        // picture_ and pictureRow_ still describe the picture on screen, so clicks on it keep
        // their meaning after a failed read.
        return false;
    }
    // Must come before processEvents below, which can deliver a click that focusGetmouse judges by
    // picture_ and pictureRow_. Such a click may also change v.row, which is why the tracking step
    // compares it with the row used for this picture.
    keepPicture(picture, row);
    if (window_) window_->showPicture(picture);
    QApplication::processEvents();

    // Tracking from this picture, unless a click has just moved the row.
    if (!v.reffocus && v.autorow && v.row == row)
        v.row = focusTrackRow(picture_, v.row, half, v.sensorheight);
    return true;
}

void WmFocus::focusGetmouse(Qt::MouseButton button, int y) {
    Wmv& v = ctx_.wmv;
    if (button == Qt::LeftButton) {
        // In reference mode the click moves the reference row (the row box
        // edits it then). The row moves only onto a spot: a click beside every spot would
        // put the row on noise, where the line and the tracking are lost.
        const int present = v.focusRefRow ? v.refrow : v.row;
        // The click is converted with the row the picture was taken at, not with v.row, which
        // tracking may have moved since.
        const auto spot = focusClickOnSpot(picture_, pictureRow_, y, v.sensorheight);
        if (!spot) {
            std::cout << "No spot at the clicked row; the row stays at " << present << std::endl;
            return;
        }
        const int n = *spot;
        std::cout << "New row = " << n << std::endl;
        // In reference mode v.row stays as it is and the new row goes out through applyRow alone.
        if (!v.focusRefRow) v.row = n;
        applyRow(n);
        return;
    }
    if (button == Qt::RightButton) {
        try {
            ctx_.wm.bsend("set,row," + std::to_string(v.row) + "\n");
            const std::string reply = ctx_.wm.brecv(1024);
            if (reply.find("OK") != std::string::npos)
                std::cout << "Default row set to " << v.row << " in device eeprom" << std::endl;
        } catch (const LinkError& e) {
            std::cout << "Default row not stored; " << e.what() << std::endl;
        }
    }
}
