/*
 * Turns the server's steering calls into calls on the measurement widget that the state record
 * points to. VEK_SERVER_HAVE_WIDGET picks one of two classes of the same name at compile time, so
 * the factory at the end reads the same in both builds. Fast mode goes to the state record instead
 * and needs no widget.
 */
#include "server/widgethandlers.h"

#include "app/wmv.h"

#ifdef VEK_SERVER_HAVE_WIDGET
#include "measure/wmwidget.h"
#endif

#include <QString>

#include <stdexcept>

namespace wmserver {
namespace {

#ifdef VEK_SERVER_HAVE_WIDGET
class WidgetHandlers : public ServerHandlers {
public:
    explicit WidgetHandlers(Wmv& wmv) : wmv_(wmv) {}
    void StartStop() override { widget().StartStop(); }
    void WmProfile() override { widget().WmProfile(); }
    // fromStdString decodes the bytes as UTF-8.
    void exposureChanged(const std::string& text) override {
        widget().exposureChanged(QString::fromStdString(text));
    }
    void autoExposeChanged(int state) override { widget().autoExposeChanged(state); }
    void TwodModeChanged(int state) override { widget().TwodModeChanged(state); }
    void deDriftModeChanged(int state) override { widget().deDriftModeChanged(state); }
    // Nonzero means on: 1 and 2 both pass true, 0 passes false.
    void fastModeChanged(int state) override { setFastMode(wmv_, state != 0); }

private:
    // Reads the pointer anew for each call, so a widget set after construction is found, and a
    // null one throws before it is dereferenced.
    WmWidget& widget() {
        if (!wmv_.w) throw std::logic_error("measurement server: no measurement widget");
        return *wmv_.w;
    }
    Wmv& wmv_;
};
#else
// Built before the measurement widget exists: every handler is refused.
class WidgetHandlers : public ServerHandlers {
public:
    explicit WidgetHandlers(Wmv& wmv) : wmv_(wmv) {}
    void StartStop() override { missing(); }
    void WmProfile() override { missing(); }
    void exposureChanged(const std::string&) override { missing(); }
    void autoExposeChanged(int) override { missing(); }
    void TwodModeChanged(int) override { missing(); }
    void deDriftModeChanged(int) override { missing(); }
    void fastModeChanged(int state) override { setFastMode(wmv_, state != 0); }

private:
    [[noreturn]] static void missing() {
        throw std::logic_error("measurement server: no measurement widget");
    }
    Wmv& wmv_;
};
#endif

} // namespace

// Keeps a reference: wmv must outlive the returned handlers. wmv.w may still be null here, as
// construction does not read it.
std::unique_ptr<ServerHandlers> makeWidgetHandlers(Wmv& wmv) {
    return std::make_unique<WidgetHandlers>(wmv);
}

} // namespace wmserver
