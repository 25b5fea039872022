/*
 * Takes one picture of the instrument's display and shows it enlarged for saving. lcd_screen reads
 * the display before it creates the window, which then works from its own picture_ and does not
 * read the instrument again. Clicks reach lcdGetmouse through mousePressEvent.
 */
#include "mainwindow/lcdwindow.h"

#include "core/wmv.h"
#include "device/errors.h"
#include "device/wavemeter.h"
#include "mainwindow/toolcontext.h"
#include "mainwindow/toolrules.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPixmap>
#include <iostream>

WmLcdWindow::WmLcdWindow(ToolContext& ctx, const QImage& display)
    : QLabel(ctx.mainwin, Qt::Window), ctx_(ctx), picture_(display) {
    // The window frees itself when closed, so the pointer lcd_screen returns is valid only until
    // then.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("LCD screen"));
    // Fast transformation repeats pixels without smoothing: each becomes a 2 x 2 block, so 128 x
    // 64 is shown as 256 x 128.
    const QImage big = picture_.scaled(picture_.width() * 2, picture_.height() * 2,
                                       Qt::IgnoreAspectRatio, Qt::FastTransformation);
    setPixmap(QPixmap::fromImage(big));
    setFixedSize(big.size());
    if (QWidget* m = ctx_.mainwin) move(m->x() + m->width() / 2, m->y() + 30);
}

void WmLcdWindow::mousePressEvent(QMouseEvent* event) {
    lcdGetmouse(event->button());
}

void WmLcdWindow::lcdGetmouse(Qt::MouseButton button) {
    if (button == Qt::RightButton) {
        close();
        return;
    }
    const QString proposed = lcdProposedName(QString::fromStdString(ctx_.wmv.datadir), ctx_.now());
    const QString name = ctx_.askSaveFile(QStringLiteral("Save LCD image"), proposed,
                                          QStringLiteral("Images (*.png);;All files (*)"), false);
    // Cancelling the file dialog closes the window too, whereas it stays open after a save.
    if (name.isEmpty()) {
        close();
        return;
    }
    if (!ctx_.takeFolderOf(name)) return;
    if (!picture_.save(name))
        std::cout << "Failed to save image " << name.toStdString() << std::endl;
}

WmLcdWindow* lcd_screen(ToolContext& ctx) {
    QImage display;
    try {
        display = ctx.wm.lcd_grab();
    } catch (const std::exception& e) {
        std::cout << "Unable to read the LCD screen; " << e.what() << std::endl;
        return nullptr;
    }
    auto* win = new WmLcdWindow(ctx, display);
    win->show();
    return win;
}
