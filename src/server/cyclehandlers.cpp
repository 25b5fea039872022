/*
 * Lets ServerHandlers calls act on a measurement without a window. Starting, stopping and the
 * profile go to the cycle itself, while exposure and mode changes go to functions that work on the
 * state record.
 */
#include "server/cyclehandlers.h"

#include "measure/cycle.h"
#include "measure/panelactions.h"

namespace wmserver {
namespace {

class CycleHandlers : public ServerHandlers {
public:
    // Only references are kept, so all three objects must outlive the handlers.
    CycleHandlers(Wmv& wmv, Wavemeter& wm, MeasureCycle& cycle)
        : wmv_(wmv), wm_(wm), cycle_(cycle) {}
    void StartStop() override { cycle_.StartStop(); }
    void WmProfile() override { cycle_.WmProfile(); }
    bool exposureChanged(const std::string& text) override {
        return panel::setExposure(wmv_, wm_, text);
    }
    // Any nonzero state means on, so 2 switches it on just as 1 does.
    void autoExposeChanged(int state) override { panel::setAutoExposure(wmv_, state != 0); }
    void TwodModeChanged(int state) override { panel::setTwoD(wmv_, state != 0); }
    void deDriftModeChanged(int state) override { panel::setDrift(wmv_, state != 0); }
    void fastModeChanged(int state) override { setFastMode(wmv_, state != 0); }
    const ReadingBus* bus() const override { return &cycle_.bus(); }

private:
    Wmv& wmv_;
    Wavemeter& wm_;
    MeasureCycle& cycle_;
};

} // namespace

std::unique_ptr<ServerHandlers> makeCycleHandlers(Wmv& wmv, Wavemeter& wm, MeasureCycle& cycle) {
    return std::make_unique<CycleHandlers>(wmv, wm, cycle);
}

} // namespace wmserver
