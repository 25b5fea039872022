// Test support: a state record and driver connected to orvemu and prepared as
// start-up prepares them, with a measurement cycle on a virtual clock.
#pragma once

#include "cycle_emu.h"

#include "analysis/units.h"
#include "core/initwmv.h"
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
    void WmRateUpdate() override { ++calls["rate"]; }
    void WmProfile_PlotSpec() override { ++calls["plot"]; }
    void initialisePlot() override { ++calls["init"]; }
    void UpdateExposeStr() override { ++calls["expose"]; }
    void WmProfile_DisplayWave() override { ++calls["display"]; }
    void WmProfile_StatusColour() override { ++calls["colour"]; }
    void WmProfile_StatusBar() override { ++calls["statusbar"]; }
    void WmProfile_LCDupdate() override { ++calls["lcd"]; }
    void WmProfile_Record() override { ++calls["record"]; }
    void acquisitionChanged(bool on) override { ++calls[on ? "started" : "stopped"]; }
    int count(const std::string& k) const {
        const auto it = calls.find(k);
        return it == calls.end() ? 0 : it->second;
    }
};

struct CycleRig {
    // scene: emulator commands sent before the set-up (e.g. "emu,temp,21.5").
    explicit CycleRig(int seed, const QStringList& extra = {}, bool fitRef = true,
                      const std::vector<std::string>& scene = {})
        : emu(seed, extra), wm(w) {
        if (!emu.ok()) return;
        emu.command("emu,wander,0");
        emu.command("emu,laserdrift,0");
        emu.command("emu,pwander,0");
        for (const auto& c : scene)
            emu.command(c);
        w.ip = "127.0.0.1";
        w.port = emu.port();
        w.FitRef = fitRef;
        wm.connect(*w.ip, w.port);
        w.wmversion = wm.getwmv();
        wm.camfov(w.row);
        wm.camgain(0, 0, 8);
        if (auto t = wm.temperature(1)) w.temp1 = *t;
        w.temp1avg = w.t1longav = w.temp1;
        wm.geteeprom(false);
        w.rowstart = w.row;
        wm.camfov(w.row);
        initwmv(w);
        w.dcol_dT = w.FitRef ? w.dcol_dT_withdrift : w.dcol_dT_nodrift;
        wm.camtime(w.shutter, w.ncols);
        auto sp = wm.spectrum(w.row);
        w.x = sp.x;
        w.y = sp.y;
        if (auto p = wm.pressure()) w.press = *p;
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

    OrvEmu emu;
    Wmv w;
    Wavemeter wm;
    FakeView view;
    std::unique_ptr<MeasureCycle> cycle;
    double t = 1.8e9;
    bool ready = false;
};
