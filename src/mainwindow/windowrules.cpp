/*
 * Works out the main window's gain presets, debug switch, plot size limits, capture window places
 * and title purely from the arguments, with no state kept between calls. Placing a capture window
 * builds on the initial geometry: its size is cut to the screen, then candidate places around the
 * main window are compared by how much of it they would hide.
 */
#include "mainwindow/windowrules.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

constexpr std::array<GainPair, kGainCount> kGainPairs{{{0, 8}, {0, 16}, {0, 32}, {1, 32}, {1, 63}}};
constexpr std::array<const char*, kGainCount> kGainTexts{{"x1", "x2", "x4", "x8", "x16"}};

bool validGain(int index) {
    return index >= 0 && index < kGainCount;
}

} // namespace

GainPair gainPair(int index) {
    return validGain(index) ? kGainPairs[index] : kGainPairs[0];
}

QString gainMenuText(int index) {
    return QString::fromLatin1(validGain(index) ? kGainTexts[index] : kGainTexts[0]);
}

int debugToggle(int debug) {
    return 1 - (debug & 1);
}

FigSize limitFigSize(double width, double height) {
    FigSize s;
    // A NaN size is no size: keep the minimum.
    if (width == width) s.width = std::max(width, 6.0);
    if (height == height) s.height = std::max(height, 4.0);
    return s;
}

QRect captureWindowInitialGeometry(const QRect& mainFrame) {
    // A 1000 x 800 frame gives a 980 x 750 window.
    return QRect(20, 10, mainFrame.width() - 20, mainFrame.height() - 50);
}

QPoint captureWindowPosition(const QRect& mainFrame, bool errorWindow) {
    const int x = mainFrame.x();
    const int y = mainFrame.y();
    const int w = mainFrame.width();
    const int h = mainFrame.height();
    if (errorWindow) return QPoint(x + w, y + h);
    return QPoint(std::max(x - w, 0), y);
}

QRect captureWindowOnScreen(const QRect& mainFrame, const QRect& screen, bool errorWindow) {
    const QRect first = captureWindowInitialGeometry(mainFrame);
    // A frame 20 wide or less would give no positive width, hence the floor of 1 x 1.
    const QSize size = first.size().boundedTo(screen.size()).expandedTo(QSize(1, 1));
    const int x = mainFrame.x();
    const int y = mainFrame.y();
    const int w = size.width();
    const int h = size.height();
    // Beside the main window first (the usual place for each window), then
    // the other sides; each moved fully onto the screen.
    const QPoint left(x - w, y), right(mainFrame.right() + 1, y);
    // QRect's right() and bottom() are the last pixel inside, so + 1 is the first one outside.
    const QPoint below(x, mainFrame.bottom() + 1), above(x, y - h);
    const QPoint corner(mainFrame.right() + 1, mainFrame.bottom() + 1);
    const std::vector<QPoint> places = errorWindow
                                           ? std::vector<QPoint>{corner, right, below, left, above}
                                           : std::vector<QPoint>{left, right, below, above};
    QRect best;
    long bestOverlap = -1;
    for (const QPoint& p : places) {
        QRect r(p, size);
        // Onto the screen: right and bottom edges first, then left and top.
        r.moveRight(std::min(r.right(), screen.right()));
        r.moveBottom(std::min(r.bottom(), screen.bottom()));
        // Left and top come last so that they win if both edges cannot fit.
        r.moveLeft(std::max(r.left(), screen.left()));
        r.moveTop(std::max(r.top(), screen.top()));
        const QRect cover = r.intersected(mainFrame);
        const long overlap = cover.isEmpty() ? 0L : long(cover.width()) * cover.height();
        // The strict comparison keeps the earlier place on a tie. Example: main frame 1000 x 800
        // at (200, 100), screen 1920 x 1080 at the origin, window 980 x 750. Left moves to x = 0
        // and covers 780 x 750, right moves to x = 940 and covers only 260 x 750, below and above
        // cover more again, so right is taken.
        if (bestOverlap < 0 || overlap < bestOverlap) {
            best = r;
            bestOverlap = overlap;
        }
    }
    return best;
}

QString mainWindowTitle(const QString& version) {
    return QStringLiteral("Vekonis Wavemeter v") + version;
}
