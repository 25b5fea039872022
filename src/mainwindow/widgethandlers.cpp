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
    explicit WidgetHandlers(Wmv& wmv) : wmv_(wmv) {}
    void StartStop() override { widget().StartStop(); }
    void WmProfile() override { widget().WmProfile(); }
    bool exposureChanged(const std::string& text) override {
        return widget().exposureChanged(QString::fromStdString(text));
    }
    void autoExposeChanged(int state) override { widget().autoExposeChanged(state); }
    void TwodModeChanged(int state) override { widget().TwodModeChanged(state); }
    void deDriftModeChanged(int state) override { widget().deDriftModeChanged(state); }
    void fastModeChanged(int state) override { setFastMode(wmv_, state != 0); }
    // The cycle's clock: the one its readings are stamped with.
    double now() const override {
        return wmv_.w ? wmv_.w->cycle().wallNow() : ServerHandlers::now();
    }

private:
    WmWidget& widget() {
        if (!wmv_.w) throw std::logic_error("measurement server: no measurement widget");
        return *wmv_.w;
    }
    Wmv& wmv_;
};

} // namespace

std::unique_ptr<ServerHandlers> makeWidgetHandlers(Wmv& wmv) {
    return std::make_unique<WidgetHandlers>(wmv);
}

} // namespace wmserver
