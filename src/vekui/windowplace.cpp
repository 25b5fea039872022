/*
 * Computes window positions from rectangles alone: the size is first bounded by the screen, then
 * the corner is chosen, and an invalid screen sets no bounds.
 */
#include "vekui/windowplace.h"

#include <algorithm>

WindowPlace placeBesideMain(const QRect& screen, const std::optional<QRect>& mainFrame,
                            const QSize& wanted, const QSize& frame) {
    if (!screen.isValid()) {
        const QPoint beside =
            mainFrame ? QPoint(mainFrame->right() + 1, mainFrame->top()) : QPoint();
        return {beside, wanted};
    }
    const QSize size = wanted.boundedTo(screen.size() - frame);
    const int w = size.width() + frame.width();
    const int h = size.height() + frame.height();
    // QRect's right() is left + width - 1, hence the + 1 for the exclusive edge: on a screen from
    // 0 to 1919, w = 800 starts at 1120.
    int x = screen.right() + 1 - w;
    int y = screen.top();
    if (mainFrame) {
        const QRect& g = *mainFrame;
        if (g.right() + 1 + w <= screen.right() + 1) x = g.right() + 1;
        y = std::clamp(g.top(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - h));
    }
    // The main window may lie left of this screen, so x is limited here too.
    return {QPoint(std::max(screen.left(), x), y), size};
}

QPoint keptOnScreen(const QRect& screen, const QPoint& topLeft, const QSize& frame) {
    if (!screen.isValid()) return topLeft;
    const int x =
        std::max(screen.left(), std::min(topLeft.x(), screen.right() + 1 - frame.width()));
    const int y =
        std::max(screen.top(), std::min(topLeft.y(), screen.bottom() + 1 - frame.height()));
    return {x, y};
}
