// Where a tool window opens beside the main window: every expected corner and
// size below is worked out by hand from the screen, the main window's frame,
// the wanted size and the frame allowance.
#include "vekui/windowplace.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// wanted and size are without the window frame, and frame is the width and height it adds. at is
// the top left corner of the whole, frame included. An unset main stands for no main window.
struct Case {
    const char* what;
    QRect screen;
    std::optional<QRect> main;
    QSize wanted;
    QSize frame;
    QPoint at;
    QSize size;
};

TEST(WindowPlace, BesideTheMainWindowWhollyOnTheScreen) {
    const QRect laptop(0, 0, 1366, 768);
    // Starts at x = 1366, so a place worked out from 0 instead of from the screen's own corner
    // would fail here.
    const QRect second(1366, 0, 1920, 1080);
    const QRect panels(60, 27, 1306, 741); // a dock on the left, a bar on top
    const QSize frame(16, 40);
    // In the first case the window needs 684 + 16 = 700 pixels and the main window ends at 500;
    // 500 + 700 = 1200 fits in 1366, so x is 500. In the second 790 + 760 = 1550 does not fit, so
    // x is 1366 - 760 = 606. Height works alike: 600 + 40 = 640 gives y = 768 - 640 = 128. A
    // window larger than the screen shrinks to 1366 - 16 = 1350 by 768 - 40 = 728.
    const Case cases[] = {
        {"fits beside", laptop, QRect(0, 0, 500, 600), {684, 560}, frame, {500, 0}, {684, 560}},
        {"too wide beside: against the right edge",
         laptop,
         QRect(0, 0, 790, 600),
         {744, 600},
         frame,
         {606, 0},
         {744, 600}},
        {"moved up to stay on the screen",
         laptop,
         QRect(100, 300, 500, 400),
         {684, 600},
         frame,
         {600, 128},
         {684, 600}},
        {"screen smaller than the window",
         laptop,
         QRect(0, 0, 790, 600),
         {1484, 860},
         frame,
         {0, 0},
         {1350, 728}},
        {"screen smaller, no frame allowance",
         laptop,
         std::nullopt,
         {2000, 1000},
         {0, 0},
         {0, 0},
         {1366, 768}},
        {"main window at the right edge",
         laptop,
         QRect(566, 0, 800, 600),
         {500, 400},
         frame,
         {850, 0},
         {500, 400}},
        {"main window off the top left",
         laptop,
         QRect(-200, -50, 800, 600),
         {500, 400},
         frame,
         {600, 0},
         {500, 400}},
        {"main window off the bottom right",
         laptop,
         QRect(1000, 500, 800, 600),
         {500, 400},
         frame,
         {850, 328},
         {500, 400}},
        {"main window mostly off the left",
         laptop,
         QRect(-900, 100, 800, 600),
         {500, 400},
         frame,
         {0, 100},
         {500, 400}},
        {"no main window", laptop, std::nullopt, {500, 400}, frame, {850, 0}, {500, 400}},
        {"no main window, panels on the screen",
         panels,
         std::nullopt,
         {500, 400},
         frame,
         {850, 27},
         {500, 400}},
        {"main window on the second screen",
         second,
         QRect(1366, 0, 800, 600),
         {684, 560},
         frame,
         {2166, 0},
         {684, 560}},
        {"no screen known: beside, unbounded",
         QRect(),
         QRect(0, 0, 500, 600),
         {1484, 860},
         frame,
         {500, 0},
         {1484, 860}},
    };
    for (const Case& c : cases) {
        // With a null screen rectangle there is nothing to keep within, so both the place beside
        // the main window and the wanted size are returned unchanged.
        const WindowPlace p = placeBesideMain(c.screen, c.main, c.wanted, c.frame);
        EXPECT_EQ(p.topLeft, c.at) << c.what;
        EXPECT_EQ(p.size, c.size) << c.what;
    }
}

// A dialog asked to open partly off the screen (100 pixels left of a window
// at the screen's left edge) is moved just onto it.
TEST(WindowPlace, KeptOnScreen) {
    // Hides the Case of the namespace above. Here frame is the full outer size of the dialog, not
    // an allowance added to it.
    struct Case {
        const char* what;
        QRect screen;
        QPoint at;
        QSize frame;
        QPoint expected;
    };
    const QRect small(0, 0, 790, 666);
    // Only the position changes, never the size. At the right and bottom the limit is 790 - 410 =
    // 380 and 666 - 510 = 156. For a dialog larger than the screen that limit would be negative,
    // and the left and top edges win, giving 0, 0.
    const Case cases[] = {
        {"inside: unchanged", small, {100, 50}, {410, 510}, {100, 50}},
        {"off the left edge", small, {-85, 20}, {410, 510}, {0, 20}},
        {"off the right and bottom edges", small, {600, 400}, {410, 510}, {380, 156}},
        {"larger than the screen: left and top on it", small, {-50, -50}, {900, 700}, {0, 0}},
        {"second screen", QRect(1366, 0, 1920, 1080), {1300, 10}, {410, 510}, {1366, 10}},
        {"no screen known", QRect(), {-85, 20}, {410, 510}, {-85, 20}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keptOnScreen(c.screen, c.at, c.frame), c.expected) << c.what;
}

} // namespace
