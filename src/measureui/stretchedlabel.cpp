/*
 * Refits a label's font whenever its size changes and turns mouse presses into clicked signals.
 */
#include "measureui/stretchedlabel.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QResizeEvent>

StretchedLabel::StretchedLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void StretchedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    QFont f = font();
    // Height 50 gives 40 px; if the sample is then 200 wide in a label of 150, the result is 40 x
    // 150 / 200 = 30.
    const int px = stretchedPixelSize(width(), height(), [&f](int size) {
        QFont probe = f;
        probe.setPixelSize(size);
        return QFontMetrics(probe).horizontalAdvance(QStringLiteral("XXX.XXXXX"));
    });
    f.setPixelSize(px);
    setFont(f);
}

void StretchedLabel::mousePressEvent(QMouseEvent* event) {
    QLabel::mousePressEvent(event);
    emit clicked();
}

void ClickLabel::mousePressEvent(QMouseEvent* event) {
    QLabel::mousePressEvent(event);
    emit clicked();
}
