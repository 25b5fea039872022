#include "mainwindow/windowrules.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(GainPresets, TableOfPairsAndTexts) {
    struct Case {
        int index;
        int m;
        int g;
        const char* text;
    };
    const Case cases[] = {{0, 0, 8, "x1"},   {1, 0, 16, "x2"}, {2, 0, 32, "x4"}, {3, 1, 32, "x8"},
                          {4, 1, 63, "x16"}, {5, 0, 8, "x1"},  {-1, 0, 8, "x1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(gainPair(c.index).m, c.m);
        EXPECT_EQ(gainPair(c.index).g, c.g);
        EXPECT_EQ(gainMenuText(c.index), QString::fromLatin1(c.text));
    }
}

TEST(DebugToggle, FlipsLowestBitAndClearsTheRest) {
    const int cases[][2] = {{0, 1}, {1, 0}, {3, 0}, {2, 1}, {128, 1}, {129, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(debugToggle(c[0]), c[1]) << c[0];
    // From 3 on the command line: 0, then 1.
    EXPECT_EQ(debugToggle(debugToggle(3)), 1);
}

TEST(FigSize, RaisedToAtLeastSixByFour) {
    const double cases[][4] = {
        {5, 3, 6, 4}, {8, 3, 8, 4}, {7.5, 5, 7.5, 5}, {6, 4, 6, 4}, {0, 0, 6, 4}};
    for (const auto& c : cases) {
        const FigSize s = limitFigSize(c[0], c[1]);
        EXPECT_DOUBLE_EQ(s.width, c[2]) << c[0] << " x " << c[1];
        EXPECT_DOUBLE_EQ(s.height, c[3]) << c[0] << " x " << c[1];
    }
    const FigSize n = limitFigSize(std::nan(""), std::nan(""));
    EXPECT_DOUBLE_EQ(n.width, 6.0);
    EXPECT_DOUBLE_EQ(n.height, 4.0);
}

TEST(CaptureWindows, GeometryFollowsTheMainWindowFrame) {
    const QRect frame(100, 200, 800, 600);
    EXPECT_EQ(captureWindowInitialGeometry(frame), QRect(20, 10, 780, 550));
    // Console: left of the main window, clamped at the screen's left edge.
    EXPECT_EQ(captureWindowPosition(frame, false), QPoint(0, 200));
    EXPECT_EQ(captureWindowPosition(QRect(1000, 50, 800, 600), false), QPoint(200, 50));
    // Error log: off the lower right corner.
    EXPECT_EQ(captureWindowPosition(frame, true), QPoint(900, 800));
}

TEST(CaptureWindows, OpenFullyOnTheScreenOfTheMainWindow) {
    const QRect hd(0, 0, 1920, 1080);
    const QRect laptop(0, 0, 1366, 768);
    struct Case {
        QRect main, screen;
        bool error;
        QRect expected;
    };
    const Case cases[] = {
        // Room on the left: the Console goes there, beside the main window.
        {QRect(1000, 50, 800, 600), hd, false, QRect(220, 50, 780, 550)},
        // Main window at the left edge: the Console goes to its right instead
        // of covering it.
        {QRect(0, 0, 800, 600), hd, false, QRect(800, 0, 780, 550)},
        // Error log: off the lower right corner when that fits ...
        {QRect(100, 200, 800, 600), QRect(0, 0, 2560, 1600), true, QRect(900, 800, 780, 550)},
        // ... else moved onto the screen at the bottom right.
        {QRect(100, 200, 800, 600), laptop, true, QRect(586, 218, 780, 550)},
        // A second screen to the right: the window stays on that screen.
        {QRect(2000, 100, 800, 600), QRect(1920, 0, 1920, 1080), false, QRect(2800, 100, 780, 550)},
    };
    for (const Case& c : cases) {
        const QRect r = captureWindowOnScreen(c.main, c.screen, c.error);
        EXPECT_EQ(r, c.expected) << c.main.x() << "," << c.main.y() << " error " << c.error;
        EXPECT_TRUE(c.screen.contains(r));
    }
    // Larger than the screen allows: the screen's size, on the screen.
    const QRect big = captureWindowOnScreen(QRect(0, 0, 1500, 900), laptop, true);
    EXPECT_TRUE(laptop.contains(big));
    EXPECT_EQ(big.size(), laptop.size());
}

TEST(WindowTitle, NamesTheVersion) {
    EXPECT_EQ(mainWindowTitle(QStringLiteral("1.5.5")), QStringLiteral("Vekonis Wavemeter v1.5.5"));
}
