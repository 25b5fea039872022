// The measurement widget driving the cycle against orvemu: readout, status,
// plot and record file after a few seconds of acquisition.
#include "support/emu_session.h"

#include "analysis/units.h"
#include "core/wmv.h"
#include "device/wavemeter.h"
#include "measure/cycle.h"
#include "measureui/plotcanvas.h"
#include "measureui/stretchedlabel.h"
#include "measureui/wmwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "panel_emu_test";
    static char* argv[] = {name, nullptr};
    // Made once and never destroyed, as in the other suites: a static one
    // would be torn down at exit after the platform plugin's own objects.
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

TEST(PanelEmu, AcquisitionShowsRecordsAndPlots) {
    app();
    EmuSessionOptions options;
    options.seed = 7;
    options.scene = quietScene();
    EmuSession session(options);
    ASSERT_TRUE(session.ready()) << "start-up status " << session.status;
    OrvemuProcess& emu = session.emu;
    Wmv& w = session.w;
    Wavemeter& wm = session.wm;

    WmWidget widget(w, wm);
    QLabel good, temp, press;
    widget.statgood = &good;
    widget.statT = &temp;
    widget.statP = &press;
    widget.createPlot(6.0, 4.0);
    double t = 1.8e9;
    widget.cycle().setClock([&t] { return t; });
    w.gotime = w.timecount = t;
    w.interval = 0.5;

    QTemporaryDir dir;
    const QString path = dir.filePath("run.dat");
    widget.askRecordFile = [&](const QString&) { return path; };
    widget.recordChanged(2);
    ASSERT_TRUE(w.record);

    widget.StartStop();
    ASSERT_TRUE(w.acquire);
    for (int i = 0; i < 60; ++i) {
        t += 0.05;
        widget.cycle().tick();
    }
    widget.StartStop();
    EXPECT_FALSE(widget.startButton->isChecked());

    const double truth = emu.truth().vacnm;
    EXPECT_GT(w.wavelength, 0.0);
    EXPECT_NEAR(w.waveval, truth, 0.002);
    EXPECT_TRUE(widget.readoutLabel->text().contains(QString::number(truth, 'f', 2)))
        << widget.readoutLabel->text().toStdString();
    // Stopped: the last value stays, struck, and the title says why.
    EXPECT_EQ(widget.readoutGroup->title(),
              QString::fromUtf8("Wavelength (nm vac) \u2014 stopped"));
    EXPECT_TRUE(press.text().endsWith(" hPa"));
    EXPECT_TRUE(temp.text().endsWith(" C"));
    // ... and the rate box shows no rate in the grey of "nothing measured".
    EXPECT_EQ(good.text(), QString::fromUtf8("\u2014 /s"));
    EXPECT_TRUE(good.styleSheet().contains("#a0a0a0")) << good.styleSheet().toStdString();
    EXPECT_EQ(widget.plotCanvas()->line()->data()->size(), static_cast<int>(w.y.size()));

    widget.recordChanged(0);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    // One line per display step: every 0.5 s over 3 s of virtual time.
    EXPECT_GE(lines.size(), 1 + 5);
    EXPECT_LE(lines.size(), 1 + 8);
    EXPECT_EQ(lines.last().split('\t').size(), 5);
}

} // namespace

// The instrument stops answering: while the driver waits for it (the
// window's thread blocked for seconds in a read, then in restoring the link),
// the readout says so rather than showing the last value as live; once the
// instrument answers it is good again.
TEST(PanelEmu, TheReadoutSaysTheInstrumentIsNotAnsweringWhileTheDriverWaits) {
    app();
    EmuSessionOptions options;
    options.seed = 8;
    options.scene = quietScene();
    EmuSession session(options);
    ASSERT_TRUE(session.ready()) << "start-up status " << session.status;
    OrvemuProcess& emu = session.emu;
    Wmv& w = session.w;
    WmWidget widget(w, session.wm);
    w.interval = 0.1;
    const QString notAnswering = QStringLiteral("instrument not answering");
    auto pumpUntil = [&](double seconds, const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < seconds * 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    };
    widget.StartStop();
    ASSERT_TRUE(pumpUntil(10.0, [&] { return widget.cycle().current().good(); }));
    ASSERT_TRUE(pumpUntil(2.0, [&] { return !widget.readoutGroup->title().contains("\u2014"); }));

    // Titles shown while the driver waits; the emulator answers again once
    // the readout has said it does not.
    QStringList during;
    QElapsedTimer since;
    const auto hook = session.wm.whileWaiting;
    ASSERT_TRUE(static_cast<bool>(hook));
    qint64 firstBeat = -1; // ms from the pause to the window's first repaint
    qint64 saidSo = -1;    // ... to the readout saying the instrument is not answering
    session.wm.whileWaiting = [&] {
        hook();
        if (firstBeat < 0) firstBeat = since.elapsed();
        during << widget.readoutGroup->title();
        if (saidSo < 0 && during.last().contains(notAnswering)) saidSo = since.elapsed();
        if (during.last().contains(notAnswering) || since.elapsed() > 8000) emu.resume();
    };
    since.start();
    emu.pause();
    ASSERT_TRUE(pumpUntil(30.0, [&] {
        return !during.isEmpty() && widget.cycle().current().good() &&
               !widget.readoutGroup->title().contains(QStringLiteral("\u2014"));
    })) << during.join('|').toStdString();
    emu.resume();
    EXPECT_TRUE(during.filter(notAnswering).size() > 0) << during.join('|').toStdString();
    std::cout << "window repainted " << firstBeat << " ms and the readout said so " << saidSo
              << " ms after the instrument stopped answering" << std::endl;
    session.wm.whileWaiting = hook;
    widget.StartStop();
}
