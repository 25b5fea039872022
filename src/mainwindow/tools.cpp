/*
 * Keeps one live window per tool and hands the main window's menu actions on to the code that does
 * the work. Dialogs are made on demand, reused while visible and replaced once closed, while
 * saving, snapshots and the manual pass straight to free functions with the shared context. The
 * focus picture is different: attachFocus must run before focusImage has any effect.
 */
#include "mainwindow/tools.h"

#include "core/wmv.h"
#include "device/wavemeter.h"
#include "mainwindow/focuswindow.h"
#include "mainwindow/lcdwindow.h"
#include "mainwindow/manual.h"
#include "mainwindow/netsetdialog.h"
#include "mainwindow/savefiles.h"
#include "mainwindow/settingsdialog.h"
#include "mainwindow/terminal.h"
#include "measure/cycle.h"
#include "measureui/plotcanvas.h"
#include "measureui/wmwidget.h"

WmTools::WmTools(Wmv& wmv, Wavemeter& wm, QWidget* mainwin, WmWidget* widget)
    : ctx(wmv, wm, mainwin), w_(widget) {}

// Defined here because the unique_ptr needs the complete WmFocus, which the header only forward
// declares.
WmTools::~WmTools() = default;

namespace {

// A dialog that was closed is gone (it deletes itself once events run): the
// next opening starts a new one.
template <class T> bool isOpen(const QPointer<T>& dialog) {
    // The QPointer turns null when the dialog is deleted, so no dangling pointer is tested here.
    return dialog && dialog->isVisible();
}

template <class T> void raise(T* dialog) {
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace

WmSettingsDialog* WmTools::settingsDialog() {
    if (!isOpen(settings_)) {
        WmWidget* w = w_;
        settings_ = new WmSettingsDialog(ctx, [w] {
            if (w) w->initialisePlot();
        });
    }
    raise(settings_.data());
    return settings_;
}

WmNetDialog* WmTools::netsetDialog() {
    if (!isOpen(net_)) net_ = new WmNetDialog(ctx, Wavemeter::findmyip().value_or(""));
    raise(net_.data());
    return net_;
}

WmTerminal* WmTools::telnetDialog() {
    if (!isOpen(terminal_)) terminal_ = new WmTerminal(ctx);
    raise(terminal_.data());
    return terminal_;
}

// The leading :: is needed: plain lookup would stop at the member of the same name.
void WmTools::saveSpectrum() {
    ::saveSpectrum(ctx);
}

void WmTools::saveScreen() {
    ::saveScreen(ctx, w_ ? w_->plotCanvas() : nullptr);
}

void WmTools::snapImage() {
    ::snapImage(ctx);
}

WmLcdWindow* WmTools::lcd_screen() {
    return ::lcd_screen(ctx);
}

void WmTools::attachFocus(QPushButton* button, QSpinBox* rowBox) {
    WmWidget* w = w_;
    focus_ = std::make_unique<WmFocus>(ctx, button, rowBox, [w](int n) {
        if (w) w->cycle().changeRow(n);
    });
    // The hook captures this object, so it must not be called after WmTools is gone.
    if (w_) w_->cycle().hooks().updateFocus = [this] { return focus_->updateFocus(); };
}

void WmTools::focusImage(Qt::KeyboardModifiers modifiers) {
    if (focus_) focus_->focusImage(modifiers);
}

bool WmTools::doHDR() {
    Wmv& v = ctx.wmv;
    // Only switching on needs the factory; switching off works without it.
    if (!v.hdractive && !makeHdrWindow) return false;
    v.hdractive = !v.hdractive;
    if (v.hdractive) {
        QWidget* win = makeHdrWindow(ctx.mainwin);
        v.hdrwin = win;
        if (win) win->show();
    } else if (v.hdrwin) {
        v.hdrwin->close();
    }
    return true;
}

void WmTools::open_manual_local() {
    ::open_manual_local(ctx, openUrl);
}

void WmTools::open_manual_url() {
    ::open_manual_url(openUrl);
}
