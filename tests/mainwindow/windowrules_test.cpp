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

TEST(WindowTitle, NamesTheVersion) {
    EXPECT_EQ(mainWindowTitle(QStringLiteral("1.5.5")), QStringLiteral("Vekonis Wavemeter v1.5.5"));
}
