/*
 * Checks that text written to a std::ostream can be diverted into a Qt signal or a window, and
 * that the stream gets its former buffer back afterwards. The window tests first put a
 * ProcessStream on std::cout, so they can tell what reached the process's own output from what the
 * window took. The redirections nest: the window has to let go of the stream, by closing or by
 * destruction, before ProcessStream's destructor puts back the buffer std::cout had at the start.
 */
#include "mainwindow/consolwindow.h"
#include "mainwindow/emittingstream.h"

#include "processstream.h"
#include "qtapp.h"

#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include <QtCore/QPointer>
#include <QtGui/QFontInfo>
#include <iostream>
#include <sstream>

namespace {

// Initialised at namespace scope so that the environment is registered before the tests run;
// googletest owns and deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

const QRect kFrame(300, 100, 700, 500);

} // namespace

TEST(EmittingStream, WriteEmitsTheText) {
    EmittingStream s;
    QStringList seen;
    QObject::connect(&s, &EmittingStream::textWritten, [&](const QString& t) { seen << t; });
    s.write(QStringLiteral("abc"));
    EXPECT_EQ(seen, QStringList{QStringLiteral("abc")});
}

TEST(StreamCapture, TextGoesOnlyToTheSinkUntilTheCaptureEnds) {
    std::ostringstream process;
    // A second stream on the same buffer: the capture swaps the buffer of this one, and process
    // stays readable throughout.
    std::ostream stream(process.rdbuf());
    EmittingStream sink;
    QString seen;
    // Appending makes the check independent of how many signals the text is split into.
    QObject::connect(&sink, &EmittingStream::textWritten, [&](const QString& t) { seen += t; });
    {
        StreamCapture capture(stream, sink);
        stream << "value " << 42 << '\n';
        // A character whose UTF-8 bytes arrive one by one.
        stream.put('\xc2').put('\xb0');
        stream << "C" << std::flush;
    }
    stream << "after";
    EXPECT_EQ(seen, QStringLiteral("value 42\n\u00b0C"));
    EXPECT_EQ(process.str(), "after");
}

TEST(ConsolWindow, ShowsOutputWhileOpenAndRestoresTheStreamOnClose) {
    ProcessStream process(std::cout);
    std::cout << "before|";
    auto* win = new ConsolWindow(kFrame, false);
    // Turns null when the window is destroyed, so the end of the test need not touch win.
    QPointer<ConsolWindow> guard(win);
    int closed = 0;
    QObject::connect(win, &ConsolWindow::closed, [&] { ++closed; });
    win->show();
    win->startCapture(std::cout);
    EXPECT_TRUE(win->capturing());
    std::cout << "line one\n"
              << "two";
    EXPECT_EQ(win->text(), QStringLiteral("line one\ntwo"));
    EXPECT_EQ(process.text(), "before|"); // shown only in the window

    // The title-bar button: the window's own close handler gives the stream back.
    win->close();
    EXPECT_TRUE(process.isCurrent());
    std::cout << "after";
    EXPECT_EQ(process.text(), "before|after");
    EXPECT_EQ(closed, 1);
    // No event loop runs here, so the deferred deletion has to be delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull()); // closed windows are freed
}

TEST(ConsolWindow, DestroyingTheWindowAlsoRestoresTheStream) {
    ProcessStream process(std::cout);
    {
        ConsolWindow win(kFrame, true);
        // The window lives on the stack; deletion on close would free it a second time.
        win.setAttribute(Qt::WA_DeleteOnClose, false);
        win.startCapture(std::cout);
        std::cout << "x";
        EXPECT_EQ(win.text(), QStringLiteral("x"));
    }
    EXPECT_TRUE(process.isCurrent());
}

TEST(ConsolWindow, TitleFontAndPlacement) {
    ConsolWindow console(kFrame, false);
    console.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(console.windowTitle(), QStringLiteral("Console/error messages"));
    EXPECT_EQ(console.pos(), QPoint(0, 100));
    EXPECT_EQ(console.size(), QSize(680, 450));
    ConsolWindow error(kFrame, true);
    error.setAttribute(Qt::WA_DeleteOnClose, false);
    // Off the lower right corner would leave the 800 x 600 offscreen screen:
    // it opens on it, where it covers least of the main window (its left).
    EXPECT_EQ(error.pos(), QPoint(0, 100));
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(error.geometry()));
    // QFontInfo gives the pixel size even where the font was set in points, for which
    // QFont::pixelSize() returns -1.
    EXPECT_EQ(console.font().pixelSize(), QFontInfo(QApplication::font()).pixelSize() - 2);
}
