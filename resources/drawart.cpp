// Draws the application's artwork: the icon, the logo and the busy-indicator
// strip. The PNG files beside this file were made with it; rebuild them by
//
//   g++ -std=c++17 -fPIC drawart.cpp -o /tmp/drawart $(pkg-config --cflags --libs Qt5Gui)
//   QT_QPA_PLATFORM=offscreen /tmp/drawart <resources folder>
//
// With "--icons DIR" it draws the desktop icon in the hicolor theme's sizes
// instead: DIR/<n>x<n>/apps/vekwave.png (the build does this for installing).
#include <QtCore/QDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <cmath>
#include <cstdio>

namespace {

const QColor kNavy(0x00, 0x10, 0x43);

// A Gaussian line over a dark rounded square, coloured like a spectrum.
void drawIcon(QPainter& p, int size) {
    // Lengths below are fractions of the size, so one drawing serves small and large icons.
    const double s = size;
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, 0, s);
    bg.setColorAt(0.0, QColor(0x1c, 0x2f, 0x6b));
    bg.setColorAt(1.0, kNavy);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(0.03 * s, 0.03 * s, 0.94 * s, 0.94 * s), 0.18 * s, 0.18 * s);

    QPainterPath line;
    // Qt's y axis points down: the curve's foot lies at 80 % of the height and its peak 58 %
    // higher, at 22 %.
    const double base = 0.80 * s;
    const double height = 0.58 * s;
    for (int i = 0; i <= 100; ++i) {
        const double u = i / 100.0;
        const double x = 0.12 * s + u * 0.76 * s;
        // The peak sits at u = 0.5 with a sigma of 0.09 of the curve's width, so at u = 0.59 the
        // curve has fallen to about 0.61 of its height.
        const double g = std::exp(-0.5 * std::pow((u - 0.5) / 0.09, 2.0));
        const QPointF pt(x, base - height * g);
        if (i == 0)
            line.moveTo(pt);
        else
            line.lineTo(pt);
    }
    // The gradient spans the same x range as the curve, so the first and last colours land on its
    // two ends.
    QLinearGradient rainbow(0.12 * s, 0, 0.88 * s, 0);
    rainbow.setColorAt(0.00, QColor(0x8a, 0x2b, 0xe2));
    rainbow.setColorAt(0.25, QColor(0x1e, 0x90, 0xff));
    rainbow.setColorAt(0.50, QColor(0x32, 0xcd, 0x32));
    rainbow.setColorAt(0.75, QColor(0xff, 0xd7, 0x00));
    rainbow.setColorAt(1.00, QColor(0xdc, 0x14, 0x3c));
    // The lower limit keeps the stroke visible on tiny icons: at 16 pixels, 7 % would be only 1.12
    // pixels wide.
    QPen pen(QBrush(rainbow), std::max(1.5, 0.07 * s));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    // Without this the background brush would still be set and would fill the area under the
    // curve.
    p.setBrush(Qt::NoBrush);
    p.drawPath(line);

    // Centre marker: the measured line position.
    QPen marker(QColor(255, 255, 255, 200), std::max(1.0, 0.025 * s));
    p.setPen(marker);
    p.drawLine(QPointF(0.5 * s, 0.16 * s), QPointF(0.5 * s, 0.88 * s));
}

QImage icon(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so it must be cleared before painting; the area
    // outside the rounded square stays transparent.
    img.fill(Qt::transparent);
    QPainter p(&img);
    drawIcon(p, size);
    return img;
}

QImage logo() {
    const int w = 420;
    const int h = 96;
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    // An 80-pixel icon at offset 8 leaves equal margins above and below in the 96-pixel height and
    // ends at x = 88, clear of the text that starts at 104.
    p.drawImage(QPoint(8, 8), icon(80));
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont big(QStringLiteral("DejaVu Sans"));
    // Sizes in pixels rather than points keep the lettering independent of the screen's resolution
    // setting.
    big.setPixelSize(44);
    big.setBold(true);
    big.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    p.setFont(big);
    p.setPen(kNavy);
    p.drawText(QRect(104, 6, w - 110, 56), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("VEKONIS"));
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(18);
    p.setFont(small);
    p.setPen(QColor(0x4a, 0x5a, 0x8a));
    p.drawText(QRect(106, 60, w - 110, 28), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("grating wavemeters"));
    return img;
}

// Eight 32-pixel frames of a ring of dots, the bright dot stepping clockwise.
QImage roller() {
    const int frame = 32;
    const int frames = 8;
    QImage img(frame * frames, frame, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int f = 0; f < frames; ++f) {
        // Frames lie side by side, each centre half a frame in: frame 3 is centred at x = 112.
        const QPointF centre(f * frame + frame / 2.0, frame / 2.0);
        for (int d = 0; d < frames; ++d) {
            // Subtracting a quarter turn puts dot 0 at the top; as y points down, growing angles
            // run clockwise.
            const double angle = 2.0 * M_PI * d / frames - M_PI / 2.0;
            const QPointF at = centre + QPointF(11.0 * std::cos(angle), 11.0 * std::sin(angle));
            // Adding frames keeps the remainder from going negative: frame 1 and dot 6 give (1 - 6
            // + 8) % 8 = 3, three steps behind the leading dot.
            const int age = (f - d + frames) % frames; // 0: the leading dot
            QColor c = kNavy;
            // Opacity falls from 255 for the leading dot to 59 for the oldest, age 7.
            c.setAlpha(255 - age * 28);
            p.setBrush(c);
            const double r = age == 0 ? 3.6 : 3.0;
            p.drawEllipse(at, r, r);
        }
    }
    return img;
}

} // namespace

int main(int argc, char** argv) {
    // Qt needs the application object before fonts can be used, so it is created ahead of any
    // drawing.
    QGuiApplication app(argc, argv);
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("--icons")) {
        const QString root = QString::fromLocal8Bit(argv[2]);
        bool ok = true;
        for (int n : {16, 22, 24, 32, 48, 64, 128, 256}) {
            // Both %2 marks are replaced by the same number, so 48 gives the folder 48x48/apps
            // below the root.
            const QString sub = QStringLiteral("%1/%2x%2/apps").arg(root).arg(n);
            // The earlier result is tested last, so the remaining sizes are still written after
            // one fails, and the failure still reaches the exit code.
            ok = QDir().mkpath(sub) && icon(n).save(sub + QStringLiteral("/vekwave.png")) && ok;
        }
        if (!ok) std::fprintf(stderr, "could not write the icons below %s\n", qPrintable(root));
        return ok ? 0 : 1;
    }
    // Without an argument the images go to the current directory.
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    bool ok = icon(64).save(dir + QStringLiteral("/vekonis_ico.png"));
    // Putting ok last makes sure the image is drawn and saved even when an earlier one failed.
    ok = logo().save(dir + QStringLiteral("/logo.png")) && ok;
    ok = roller().save(dir + QStringLiteral("/roller.png")) && ok;
    if (!ok) std::fprintf(stderr, "could not write the images to %s\n", qPrintable(dir));
    return ok ? 0 : 1;
}
