#include "mainwindow/windowrules.h"

#include <algorithm>
#include <array>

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

QString mainWindowTitle(const QString& version) {
    return QStringLiteral("Vekonis Wavemeter v") + version;
}
