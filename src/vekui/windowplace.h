// Where a tool window opens beside the main window, as pure geometry so that
// every window keeps the same rule and the rule can be tested without a screen.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

struct WindowPlace {
    QPoint topLeft; // of the window's frame, as QWidget::move takes it
    QSize size;     // of the window's inside, as QWidget::resize takes it
};

// A window wanting `wanted` inside its frame, the frame adding `frame` to it:
// no larger than the screen's available area `screen` holds (frame included),
// beside the main window's frame `mainFrame` where it fits, else against the
// screen's right edge, at the main window's height moved up as far as needed
// to stay on the screen (at the screen's top without a main window); always
// wholly on the screen, a window too wide for it at its left edge.
// An unknown (invalid) screen bounds nothing: the wanted size, beside the main
// window (at the origin without one).
WindowPlace placeBesideMain(const QRect& screen, const std::optional<QRect>& mainFrame,
                            const QSize& wanted, const QSize& frame);

// A window whose frame of size `frame` is to open at `topLeft`: moved the
// least that keeps it wholly on the screen's available area `screen` (its
// left and top edges on the screen when it is larger). An unknown (invalid)
// screen moves nothing.
QPoint keptOnScreen(const QRect& screen, const QPoint& topLeft, const QSize& frame);
