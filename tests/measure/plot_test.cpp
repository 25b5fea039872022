// Spectrum plot: zoom windows, the window's hysteresis, the log axis, zoom
// transitions and display units.
#include "analysis/units.h"
#include "core/wmv.h"
#include "measure/plotcanvas.h"
#include "measure/plotzoom.h"
#include "measure/wavestr.h"
#include "panel_fixture.h"

#include <QCheckBox>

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

} // namespace
