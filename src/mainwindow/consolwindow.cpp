/*
 * Shows text written to a std::ostream in a read-only field. A write passes through
 * StreamCapture's buffer to EmittingStream, whose textWritten signal reaches normalOutputWritten,
 * which appends it. A new startCapture, a close event and the destructor all go through
 * endCapture, which may run repeatedly.
 */
#include "mainwindow/consolwindow.h"

#include "mainwindow/emittingstream.h"
#include "mainwindow/windowrules.h"

#include <QtGui/QCloseEvent>
#include <QtGui/QFontInfo>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QTextCursor>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

ConsolWindow::ConsolWindow(const QRect& mainFrame, bool errorWindow) : QWidget(nullptr) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Console/error messages"));
    QFont f = QApplication::font();
    // QFontInfo gives the resolved size in pixels even when the font was set in points, where
    // QFont::pixelSize() returns -1. The lower bound of 1 is there because setPixelSize refuses
    // zero and negative sizes.
    f.setPixelSize(std::max(1, QFontInfo(QApplication::font()).pixelSize() - 2));
    setFont(f);

    edit_ = new QPlainTextEdit(this);
    edit_->setFrameShape(QFrame::NoFrame);
    edit_->setReadOnly(true);
    QPalette pal = edit_->palette();
    pal.setColor(QPalette::Base, QColor(errorWindow ? "snow" : "lightgray"));
    pal.setColor(QPalette::Text, Qt::black);
    edit_->setPalette(pal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit_);

    // Fully on the screen that holds the main window.
    QScreen* screen = QGuiApplication::screenAt(mainFrame.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen)
        setGeometry(captureWindowOnScreen(mainFrame, screen->availableGeometry(), errorWindow));
    else
        setGeometry(captureWindowInitialGeometry(mainFrame));
}

ConsolWindow::~ConsolWindow() {
    endCapture();
}

void ConsolWindow::startCapture(std::ostream& stream) {
    endCapture();
    stream_ = std::make_unique<EmittingStream>();
    connect(stream_.get(), &EmittingStream::textWritten, this, &ConsolWindow::normalOutputWritten);
    capture_ = std::make_unique<StreamCapture>(stream, *stream_);
}

void ConsolWindow::endCapture() {
    // The capture must go first: its destructor detaches the buffer that still refers to *stream_.
    capture_.reset();
    stream_.reset();
}

QString ConsolWindow::text() const {
    return edit_->toPlainText();
}

void ConsolWindow::normalOutputWritten(const QString& text) {
    QTextCursor cursor = edit_->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    // textCursor() returned a copy, so the moved cursor has to be set back before
    // ensureCursorVisible can scroll to the new text.
    edit_->setTextCursor(cursor);
    edit_->ensureCursorVisible();
}

void ConsolWindow::closeEvent(QCloseEvent* event) {
    endCapture();
    QWidget::closeEvent(event);
    // A widget can receive further close events, so the flag limits closed() to one emission.
    if (event->isAccepted() && !closedOnce_) {
        closedOnce_ = true;
        emit closed();
    }
}
