// Spectrum plot: zoom windows, the window's hysteresis, the log axis, zoom
// transitions and display units.
#include "analysis/scale.h"
#include "analysis/units.h"
#include "core/wmv.h"
#include "measure/plotzoom.h"
#include "measure/wavestr.h"
#include "measureui/plotcanvas.h"
#include "panel_fixture.h"

#include <QCheckBox>
#include <QFontMetrics>

#include <gtest/gtest.h>

namespace {

std::vector<double> lineAt(int col, int n = 2592) {
    std::vector<double> y(static_cast<std::size_t>(n), 170.0);
    y[static_cast<std::size_t>(col)] = 3000.0;
    return y;
}

TEST(PlotZoom, WindowsFollowTheLineWithinTheSensor) {
    EXPECT_EQ(zoomHalfWidth(10), 125);
    EXPECT_EQ(zoomHalfWidth(25), 50);
    EXPECT_EQ(zoomCentre(lineAt(100), 0, 125, 2591), (ZoomWindow{0, 250}));
    EXPECT_EQ(zoomCentre(lineAt(2580), 0, 125, 2591), (ZoomWindow{2340, 250}));
    EXPECT_EQ(zoomCentre(lineAt(1300), 0, 50, 2591), (ZoomWindow{1248, 100}));
    // In fast zoom the spectrum starts at colstart.
    EXPECT_EQ(zoomCentre(lineAt(60, 250), 1000, 125, 2591), (ZoomWindow{932, 250}));
}

TEST(PlotZoom, WindowMovesOnlyBeyondThreeQuartersOfTheHalfWidth) {
    struct Case {
        int dx, shift;
        bool moves;
    } cases[] = {{125, 93, false}, {125, 94, true}, {125, -93, false}, {125, -94, true},
                 {50, 37, false},  {50, 38, true},  {50, -38, true},   {50, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << " " << c.shift);
        EXPECT_EQ(zoomShouldMove(1000 + c.shift, 1000, c.dx), c.moves);
    }
}

TEST(PlotZoom, LogScaleOfAFlatSpectrum) {
    const std::vector<double> flat(100, 1234.0);
    for (double v : logIntensity(flat))
        EXPECT_NEAR(v, -33.0, 0.02);
    const std::vector<double> full{0.0, 4095.0};
    EXPECT_NEAR(logIntensity(full)[1], -3.9, 0.05);
}

TEST(PlotZoom, ZoomTicksShowOffsetsFromTheCentre) {
    const ZoomTicks t = zoomTicks(780.0, 781.0);
    EXPECT_DOUBLE_EQ(t.pos[1], 780.5);
    EXPECT_DOUBLE_EQ(t.label[0], -0.5);
    EXPECT_DOUBLE_EQ(t.label[1], 780.5);
    EXPECT_DOUBLE_EQ(t.label[2], 0.5);
}

TEST(PlotZoom, BoxTransitions) {
    EXPECT_EQ(zoom10Clicked(1).newZoom, 10);
    EXPECT_FALSE(zoom10Clicked(1).unzoomFirst);
    EXPECT_TRUE(zoom10Clicked(25).unzoomFirst); // 25x -> 10x passes through unzoomed
    EXPECT_EQ(zoom10Clicked(25).newZoom, 10);
    EXPECT_TRUE(zoom10Clicked(10).untick);
    EXPECT_EQ(zoom10Clicked(10).newZoom, 0);
    EXPECT_FALSE(zoom25Clicked(10).unzoomFirst); // 10x -> 25x does not
    EXPECT_EQ(zoom25Clicked(10).newZoom, 25);
    EXPECT_TRUE(zoom25Clicked(25).untick);
}

TEST(PlotWidget, From25To10ReadsAFullSpectrum) {
    WidgetRig rig;
    rig.lineCol = 1300.0;
    rig.w->UnZoom(); // reads the row with the line
    const int reads = rig.count("sfi");
    ASSERT_GE(reads, 1);
    rig.w->Zoom10();
    EXPECT_EQ(rig.wmv.zoom, 10);
    rig.w->Zoom25();
    EXPECT_EQ(rig.wmv.zoom, 25);
    EXPECT_EQ(rig.count("sfi"), reads); // 10x -> 25x: no unzooming
    EXPECT_TRUE(rig.w->zoom25Box->isChecked());
    EXPECT_FALSE(rig.w->zoom10Box->isChecked());
    EXPECT_EQ(rig.wmv.zoomstart, 1248);
    rig.w->Zoom10();
    EXPECT_EQ(rig.count("sfi"), reads + 1);
    EXPECT_EQ(rig.wmv.zoom, 10);
    EXPECT_EQ(rig.wmv.zoomstart, 1172);
    EXPECT_EQ(rig.wmv.zoomncols, 250);
    EXPECT_TRUE(rig.w->zoom10Box->isChecked());
    EXPECT_FALSE(rig.w->zoom25Box->isChecked());
    rig.w->Zoom10(); // unzoom
    EXPECT_EQ(rig.wmv.zoom, 1);
    EXPECT_FALSE(rig.w->zoom10Box->isChecked());
}

TEST(PlotWidget, ZoomWindowFollowsTheLineWithHysteresis) {
    WidgetRig rig;
    rig.wmv.y = lineAt(1300);
    rig.w->Zoom10();
    ASSERT_EQ(rig.wmv.zoomstart, 1172);
    rig.wmv.y = lineAt(1300 + 92); // window start 1264: 92 columns
    rig.w->WmProfile_PlotSpec();
    EXPECT_EQ(rig.wmv.zoomstart, 1172);
    rig.wmv.y = lineAt(1300 + 100); // 100 columns
    rig.w->WmProfile_PlotSpec();
    EXPECT_EQ(rig.wmv.zoomstart, 1272);
}

// With fast zoom the instrument reads only the zoom window, so the spectrum
// starts at its first column: the zoomed view must still stay on the line's
// actual sensor column as the line sits still and as it moves.
TEST(PlotWidget, FastZoomViewStaysOnTheLinesColumn) {
    WidgetRig rig;
    rig.wmv.fastzoom = true;
    rig.lineCol = 1300.0;
    rig.w->UnZoom();
    rig.w->Zoom10();
    ASSERT_LT(rig.wmv.ncols, 260); // only the window is read
    // The sensor column at the middle of the plotted x range.
    const auto viewCentre = [&rig] {
        const std::vector<double>& xu = rig.w->plotCanvas()->xu();
        const QCPRange r = rig.w->plotCanvas()->xAxis->range();
        std::size_t best = 0;
        for (std::size_t i = 1; i < xu.size(); ++i)
            if (std::fabs(xu[i] - r.center()) < std::fabs(xu[best] - r.center())) best = i;
        return rig.wmv.colstart + static_cast<double>(best);
    };
    EXPECT_NEAR(viewCentre(), 1300.0, 4.0);
    const int dx = zoomHalfWidth(10);
    // Each display step reads the window and plots it; the line wanders.
    // Each step the line lies inside the window that was read.
    for (const double line : {1300.0, 1300.0, 1360.0, 1400.0, 1400.0, 1300.0, 1200.0, 1200.0}) {
        SCOPED_TRACE(line);
        rig.lineCol = line;
        Wavemeter::Spectrum s = rig.wm.spectrum(rig.wmv.row);
        ASSERT_EQ(s.y.size(), static_cast<std::size_t>(rig.wmv.ncols + 1));
        const int before = rig.wmv.zoomstart;
        rig.wmv.x = std::move(s.x);
        rig.wmv.y = std::move(s.y);
        rig.w->WmProfile_PlotSpec();
        // Never off the line: the view moves only beyond three quarters of
        // its half width, and then centres on the line again.
        EXPECT_LE(std::fabs(viewCentre() - line), 0.75 * dx + 4.0);
        if (rig.wmv.zoomstart != before) {
            EXPECT_NEAR(viewCentre(), line, 4.0);
        }
        EXPECT_EQ(rig.wmv.colstart, rig.wmv.zoomstart);
    }
    EXPECT_NEAR(viewCentre(), 1200.0, 4.0); // it has followed the line
}

TEST(PlotWidget, LogAxisPlotsAFlatSpectrumAtAbout33Below) {
    WidgetRig rig;
    rig.wmv.y.assign(rig.wmv.x.size(), 500.0);
    rig.w->Log(2);
    EXPECT_TRUE(rig.w->logBox->isChecked());
    const auto data = rig.w->plotCanvas()->line()->data();
    ASSERT_GT(data->size(), 0);
    for (auto it = data->constBegin(); it != data->constEnd(); ++it)
        ASSERT_NEAR(it->value, -33.0, 0.02);
    EXPECT_EQ(rig.w->plotCanvas()->yAxis->label(), "LOG(intensity)");
    EXPECT_DOUBLE_EQ(rig.w->plotCanvas()->yAxis->range().lower, -35.0);
    rig.w->Log(0);
    EXPECT_EQ(rig.w->plotCanvas()->yAxis->label(), "Intensity");
    EXPECT_DOUBLE_EQ(rig.w->plotCanvas()->yAxis->range().upper, rig.wmv.maxy);
}

TEST(PlotCanvas, MultiplierHalvesFrequencyAxisLikeTheReadout) {
    testApp();
    Wmv wmv;
    wmv.nairmin1 = 0.000275158;
    wmv.x = {780.0, 779.5, 779.0};
    wmv.y = {1.0, 2.0, 3.0};
    wmv.units = "THz";
    wmv.unitidx = 3;
    WmPlotCanvas plain(wmv);
    plain.initialise(wmv.x, wmv.y, wmv.maxy);
    const std::vector<double> f1 = plain.xu();
    wmv.wave_mult = 2.0;
    WmPlotCanvas doubled(wmv);
    doubled.initialise(wmv.x, wmv.y, wmv.maxy);
    ASSERT_EQ(doubled.xu().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(doubled.xu()[i], 0.5 * f1[i], 1e-9);
    EXPECT_NEAR(doubled.xAxis->range().lower, 0.5 * f1[0], 1e-9);
    EXPECT_EQ(doubled.xAxis->label(), "THz");
    // The readout of the same raw wavelength shows the same number.
    wmv.wavelength = 780.0;
    EXPECT_NEAR(makeWaveStr(wmv, "#000000", "#000000").value, doubled.xu()[0], 1e-9);
}

TEST(PlotCanvas, InsetsRefreshOnlyWhenShown) {
    testApp();
    Wmv wmv;
    WmPlotCanvas canvas(wmv);
    canvas.initialise(wmv.x, wmv.y, wmv.maxy);
    QCPColorMap* mainMap = canvas.insetMap(false);
    EXPECT_DOUBLE_EQ(mainMap->data()->cell(0, 0), 1.0); // starts as an image of ones
    WmImage16 img = WmImage16::Constant(20, 20, 100);
    img(0, 3) = 900; // first patch row: shown at the bottom
    wmv.show2d = false;
    canvas.setInsetImage(false, img, 100, 900);
    canvas.updatePlot(wmv.y);
    EXPECT_DOUBLE_EQ(mainMap->data()->cell(3, 0), 1.0);
    wmv.show2d = true;
    canvas.updatePlot(wmv.y);
    EXPECT_DOUBLE_EQ(mainMap->data()->cell(3, 0), 900.0);
    EXPECT_DOUBLE_EQ(mainMap->data()->cell(3, 19), 100.0);
    EXPECT_DOUBLE_EQ(mainMap->dataRange().upper, 900.0);
}

TEST(PlotCanvas, DisplayStepRedrawsOnlyTheLiveLayer) {
    testApp();
    Wmv wmv;
    WmPlotCanvas canvas(wmv);
    canvas.resize(600, 400);
    canvas.initialise(wmv.x, wmv.y, wmv.maxy);
    EXPECT_EQ(canvas.liveLayer()->mode(), QCPLayer::lmBuffered);
    EXPECT_EQ(canvas.line()->layer(), canvas.liveLayer());
    EXPECT_EQ(canvas.insetMap(true)->layer(), canvas.liveLayer());
    int replots = 0;
    QObject::connect(&canvas, &QCustomPlot::beforeReplot, [&] { ++replots; });
    std::vector<double> y = wmv.y;
    y[5] = 4000.0;
    canvas.updatePlot(y);
    EXPECT_EQ(replots, 0);
    EXPECT_DOUBLE_EQ(canvas.line()->data()->at(5)->value, 4000.0);
}

// The zoomed x axis after a redraw: its three ticks lie inside the range (a
// tick outside it is not drawn), and the end labels, centred on the plot
// area's edges, lie wholly inside the widget (a label crossing the widget's
// edge is not drawn).
void expectEndLabelsInside(WmPlotCanvas* c, const std::string& what) {
    SCOPED_TRACE(what);
    auto* ticker = dynamic_cast<QCPAxisTickerText*>(c->xAxis->ticker().data());
    ASSERT_NE(ticker, nullptr) << "not a zoomed axis";
    const QMap<double, QString>& ticks = ticker->ticks();
    ASSERT_EQ(ticks.size(), 3);
    const QCPRange range = c->xAxis->range();
    const QFontMetrics fm(c->xAxis->tickLabelFont());
    const double first = ticks.firstKey();
    const double last = ticks.lastKey();
    EXPECT_GE(first, range.lower);
    EXPECT_LE(last, range.upper);
    // The labels read "-h" and "+h" (two decimals), the same magnitude.
    EXPECT_EQ(ticks.first().toDouble(), -ticks.last().toDouble());
    EXPECT_TRUE(ticks.first().startsWith('-')) << ticks.first().toStdString();
    const double leftEdge =
        c->xAxis->coordToPixel(first) - 0.5 * fm.horizontalAdvance(ticks.first());
    const double rightEdge =
        c->xAxis->coordToPixel(last) + 0.5 * fm.horizontalAdvance(ticks.last());
    EXPECT_GE(leftEdge, 0.0);
    EXPECT_LE(rightEdge, c->width());
}

TEST(PlotWidget, ZoomedAxisKeepsBothEndLabelsInsideInEveryUnit) {
    for (bool fast : {false, true}) {
        WidgetRig rig;
        WmPlotCanvas* c = rig.w->plotCanvas();
        c->resize(760, 330);
        c->show(); // a hidden widget's plot keeps its first viewport
        rig.wmv.fastzoom = fast;
        rig.wmv.y = lineAt(1300);
        for (const std::string& unit : rig.wmv.unitlist) {
            rig.w->DoUnits(unit);
            for (int zoom : {10, 25}) {
                (zoom == 10 ? rig.w->Zoom10() : rig.w->Zoom25());
                ASSERT_EQ(rig.wmv.zoom, zoom);
                expectEndLabelsInside(c, unit + " zoom " + std::to_string(zoom) +
                                             (fast ? " fast" : ""));
            }
            rig.w->UnZoom();
        }
    }
}

TEST(PlotWidget, ZoomedAxisUnderFastRepeatedZoomAndAMovingLine) {
    // Fast zoom reads only the window's columns: the axis follows the window
    // as the line wanders, and the end labels stay whole at every step.
    WidgetRig rig;
    WmPlotCanvas* c = rig.w->plotCanvas();
    c->resize(1180, 560);
    c->show();
    rig.wmv.fastzoom = true;
    rig.w->DoUnits("THz");
    int col = 400;
    for (int round = 0; round < 12; ++round) {
        rig.lineCol = col;
        rig.wmv.y = lineAt(col);
        if (round % 3 == 2) rig.w->UnZoom();
        (round % 2 == 0 ? rig.w->Zoom25() : rig.w->Zoom10());
        if (rig.wmv.zoom == 1) (round % 2 == 0 ? rig.w->Zoom25() : rig.w->Zoom10());
        ASSERT_NE(rig.wmv.zoom, 1);
        col += 173;
        rig.lineCol = col;
        // The line moved by more than three quarters of the half-width: the
        // window (and in fast zoom the columns read) moves with it.
        const int dx = zoomHalfWidth(rig.wmv.zoom);
        std::vector<double> y(static_cast<std::size_t>(rig.wmv.zoomncols), 170.0);
        const int inWindow = std::min(col - rig.wmv.colstart, rig.wmv.zoomncols - 1);
        y[static_cast<std::size_t>(std::max(0, inWindow))] = 3000.0;
        rig.wmv.y = y;
        rig.w->WmProfile_PlotSpec();
        rig.w->ZoomShift();
        expectEndLabelsInside(c, "round " + std::to_string(round));
        // The axis shows the window's columns.
        const double mid = 0.5 * (c->xAxis->range().lower + c->xAxis->range().upper);
        const double fromCol =
            RawToTHz(scalex(rig.wmv.qcal, rig.wmv.zoomstart + 0.5 * (rig.wmv.zoomncols - 1)),
                     AirState{rig.wmv.nairmin1, rig.wmv.press, rig.wmv.t1longav});
        EXPECT_NEAR(mid, fromCol, 0.02 * (c->xAxis->range().upper - c->xAxis->range().lower))
            << "round " << round << " dx " << dx;
    }
}

TEST(PlotCanvas, InsetsKeepSquarePixels) {
    testApp();
    struct Case {
        int w, h, cols, rows;
    } cases[] = {{1180, 560, 20, 20},
                 {1500, 600, 20, 20},
                 {600, 400, 20, 20},
                 {1180, 560, 40, 12},
                 {700, 600, 12, 40}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.w << "x" << k.h << " image " << k.cols << "x" << k.rows);
        Wmv wmv;
        wmv.show2d = true;
        WmPlotCanvas canvas(wmv);
        canvas.resize(k.w, k.h);
        canvas.show(); // a hidden widget's plot keeps its first viewport
        canvas.initialise(wmv.x, wmv.y, wmv.maxy);
        for (bool ref : {false, true})
            canvas.setInsetImage(ref, WmImage16::Constant(k.rows, k.cols, 100), 100, 900);
        canvas.updatePlot(wmv.y);
        canvas.replot();
        for (bool ref : {false, true}) {
            const QRect r = canvas.insetMap(ref)->keyAxis()->axisRect()->rect();
            ASSERT_GT(r.width(), 0);
            const double px = double(r.width()) / k.cols;
            const double py = double(r.height()) / k.rows;
            EXPECT_NEAR(px / py, 1.0, 1.5 / std::min(r.width(), r.height()))
                << r.width() << "x" << r.height();
            // Inside its box, a tenth of the figure each way, and filling it one way.
            EXPECT_LE(r.width(), 0.1 * k.w + 1.0);
            EXPECT_LE(r.height(), 0.1 * k.h + 1.0);
            EXPECT_TRUE(std::abs(r.width() - 0.1 * k.w) <= 1.0 ||
                        std::abs(r.height() - 0.1 * k.h) <= 1.0);
        }
    }
}

} // namespace
