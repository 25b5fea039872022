// One display step's plot refresh: the spectrum line (2592 points) and both
// image insets redrawn on the live layer and painted, offscreen.
// Ends with: RESULT plot_refresh mean_ms=... median_ms=... p95_ms=... bound_ms=2 ratio=...
#include "core/wmv.h"
#include "measureui/plotcanvas.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    Wmv wmv;
    wmv.nairmin1 = 0.000275158;
    for (std::size_t i = 0; i < wmv.x.size(); ++i)
        wmv.x[i] = 792.294203 - 0.00844491786 * static_cast<double>(i);
    WmPlotCanvas canvas(wmv, nullptr, 6.0, 4.0);
    canvas.resize(600, 400);
    canvas.show();
    canvas.initialise(wmv.x, wmv.y, wmv.maxy);
    QCoreApplication::processEvents();

    int fullReplots = 0;
    QObject::connect(&canvas, &QCustomPlot::beforeReplot, [&] { ++fullReplots; });
    const int steps = 400;
    std::vector<double> ms;
    ms.reserve(steps);
    std::vector<double> y(wmv.x.size());
    WmImage16 img(20, 20);
    for (int s = 0; s < steps + 20; ++s) {
        const double c = 1200.0 + 50.0 * std::sin(0.05 * s);
        for (std::size_t i = 0; i < y.size(); ++i) {
            const double d = static_cast<double>(i) - c;
            y[i] = 170.0 + 3000.0 * std::exp(-0.5 * d * d / 9.0) + (i * 7 + s) % 13;
        }
        for (int r = 0; r < 20; ++r)
            for (int k = 0; k < 20; ++k)
                img(r, k) = static_cast<std::uint16_t>(100 + ((r * 20 + k + s) % 50) * 20);
        const auto t0 = std::chrono::steady_clock::now();
        canvas.setInsetImage(false, img, 100, 1100);
        canvas.setInsetImage(true, img, 100, 1100);
        canvas.updatePlot(y);
        canvas.repaint(); // the widget shows the new buffers now
        const auto t1 = std::chrono::steady_clock::now();
        if (s >= 20) // warm-up steps are not counted
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    // "--png FILE": keep a picture of the final figure.
    for (int i = 1; i + 1 < argc; ++i)
        if (QString(argv[i]) == "--png") canvas.savePng(argv[i + 1], 600, 400);
    std::sort(ms.begin(), ms.end());
    double mean = 0.0;
    for (double v : ms)
        mean += v;
    mean /= static_cast<double>(ms.size());
    const double median = ms[ms.size() / 2];
    const double p95 = ms[ms.size() * 95 / 100];
    std::printf("display steps: %zu, points: %zu, insets: 2 x 20x20, full replots: %d\n", ms.size(),
                y.size(), fullReplots);
    std::printf(
        "RESULT plot_refresh mean_ms=%.3f median_ms=%.3f p95_ms=%.3f bound_ms=2 ratio=%.2f\n", mean,
        median, p95, median / 2.0);
    return 0;
}
