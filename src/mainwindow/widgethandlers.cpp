/*
 * Turns the measurement server's commands into calls on the measurement widget. Calls that need
 * the widget look it up afresh in wmv each time, while the bus pointer is fixed at construction,
 * so the adapter has to be made after the widget and must not outlive the cycle that owns the bus.
 */
#include "mainwindow/widgethandlers.h"

#include "core/wmv.h"
#include "measure/cycle.h"
#include "measureui/wmwidget.h"

#include <QString>

#include <stdexcept>

namespace wmserver {
namespace {

class WidgetHandlers : public ServerHandlers {
public:
    // The widget's bus is taken now: the server's thread reads it, never
    // wmv.w.
    explicit WidgetHandlers(Wmv& wmv) : wmv_(wmv), bus_(wmv.w ? &wmv.w->cycle().bus() : nullptr) {}
    void StartStop() override { widget().StartStop(); }
    void WmProfile() override { widget().WmProfile(); }
    bool exposureChanged(const std::string& text) override {
        return widget().exposureChanged(QString::fromStdString(text));
    }
    void autoExposeChanged(int state) override { widget().autoExposeChanged(state); }
    void TwodModeChanged(int state) override { widget().TwodModeChanged(state); }
    void deDriftModeChanged(int state) override { widget().deDriftModeChanged(state); }
    // Takes the shared state directly, so it does not pass the widget check.
    void fastModeChanged(int state) override { setFastMode(wmv_, state != 0); }
    const ReadingBus* bus() const override { return bus_; }

private:
    WmWidget& widget() {
        // With no widget a command ends in this exception instead of a null dereference.
        if (!wmv_.w) throw std::logic_error("measurement server: no measurement widget");
        return *wmv_.w;
    }
    Wmv& wmv_;
    const ReadingBus* bus_;
};

} // namespace

std::unique_ptr<ServerHandlers> makeWidgetHandlers(Wmv& wmv) {
    return std::make_unique<WidgetHandlers>(wmv);
}

} // namespace wmserver
