// Test support: an instrument session on orvemu brought up by the program's
// own start-up, with a measurement cycle on a virtual clock.
#pragma once

#include "support/emu_session.h"

#include "analysis/units.h"
#include "core/wmv.h"
#include "device/wavemeter.h"
#include "measure/cycle.h"
#include "measure/measureview.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// Counts the display calls of the cycle; keeps the bookkeeping fields that
// the real view writes.
class FakeView : public MeasureView {
public:
    std::map<std::string, int> calls;
    std::vector<Reading> shown; // the readings the readout was given
    void WmRateUpdate() override { ++calls["rate"]; }
    void WmProfile_PlotSpec() override { ++calls["plot"]; }
    void initialisePlot() override { ++calls["init"]; }
    void UpdateExposeStr() override { ++calls["expose"]; }
    void WmProfile_DisplayWave(const Reading& r) override {
        ++calls["display"];
        shown.push_back(r);
    }
    void WmProfile_StatusColour() override { ++calls["colour"]; }
    void WmProfile_StatusBar() override { ++calls["statusbar"]; }
    void WmProfile_LCDupdate() override { ++calls["lcd"]; }
    void WmProfile_Record(const Reading&) override { ++calls["record"]; }
    void acquisitionChanged(bool on) override { ++calls[on ? "started" : "stopped"]; }
    int count(const std::string& k) const {
        const auto it = calls.find(k);
        return it == calls.end() ? 0 : it->second;
    }
};

// An instrument session on orvemu, brought up by the program's own start-up
// with a quiet scene, and a measurement cycle on a virtual clock.
struct CycleRig {
    // scene: emulator commands sent after the quiet scene and before start-up
    // (e.g. "emu,temp,21.5"); fitRef: the drift mode, as the configuration
    // file would set it.
    explicit CycleRig(int seed, const QStringList& extra = {}, bool fitRef = true,
                      const std::vector<std::string>& scene = {})
        : session(options(seed, extra, fitRef, scene)), emu(session.emu), w(session.w),
          wm(session.wm) {
        if (!session.ready()) return;
        cycle = std::make_unique<MeasureCycle>(w, wm, view);
        cycle->setClock([this] { return t; });
        cycle->setUniform(seededUniform(static_cast<std::uint64_t>(seed)));
        w.gotime = w.timecount = t;
        ready = true;
    }

    // Starts acquisition and runs n ticks, the clock advancing by dt each.
    void run(int n, double dt) {
        if (!w.acquire) cycle->StartStop();
        for (int i = 0; i < n; ++i) {
            t += dt;
            cycle->tick();
        }
    }

    double vacuum(double raw) const {
        return RawToVac(raw, AirState{w.nairmin1, w.press, w.t1longav});
    }
    // Reading minus truth, pm (vacuum).
    double errorPm() { return (vacuum(w.wavelength) - emu.truth().vacnm) * 1000.0; }

    EmuSession session;
    OrvemuProcess& emu;
    Wmv& w;
    Wavemeter& wm;
    FakeView view;
    std::unique_ptr<MeasureCycle> cycle;
    double t = 1.8e9;
    bool ready = false;

private:
    static EmuSessionOptions options(int seed, const QStringList& extra, bool fitRef,
                                     const std::vector<std::string>& scene) {
        EmuSessionOptions o;
        o.seed = seed;
        o.emulatorArgs = extra;
        o.scene = quietScene();
        o.scene.insert(o.scene.end(), scene.begin(), scene.end());
        o.settings = [fitRef](Wmv& w) { w.FitRef = fitRef; };
        return o;
    }
};
