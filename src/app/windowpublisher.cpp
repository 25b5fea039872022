/*
 * Ties an MQTT publisher to the widget's cycle: readings come from the cycle's bus, and the
 * widget's loop polls the publisher.
 */
#include "app/windowpublisher.h"

#include "core/wmv.h"
#include "mainwindow/widgethandlers.h"
#include "measure/cycle.h"
#include "measure/measureloop.h"
#include "measureui/wmwidget.h"
#include "publish/publisher.h"
#include "server/wmserver.h"

#include <QLabel>

#include <iostream>

class WindowPublisher {
public:
    explicit WindowPublisher(Wmv& wmv)
        : handlers_(wmserver::makeWidgetHandlers(wmv)),
          publisher_(wmv, handlers_.get(), std::cout) {}
    // Declared before publisher_, which holds a raw pointer to these handlers: members are built
    // in this order and destroyed in reverse.
    std::unique_ptr<wmserver::ServerHandlers> handlers_;
    publish::Publisher publisher_;
};

// Defined where WindowPublisher is complete, so users of the header can own one through its
// forward declaration.
void WindowPublisherDeleter::operator()(WindowPublisher* p) const {
    delete p;
}

std::unique_ptr<WindowPublisher, WindowPublisherDeleter> startWindowPublisher(Wmv& wmv) {
    if (!wmv.publish.enabled() || !wmv.w) return nullptr;
    std::unique_ptr<WindowPublisher, WindowPublisherDeleter> p(new WindowPublisher(wmv));
    if (!p->publisher_.start()) return nullptr;
    WmWidget* w = wmv.w;
    publish::Publisher* pub = &p->publisher_;
    pub->attach(w->cycle().bus());
    // The publisher is finished before serverDie, which may end the process.
    pub->setDieAction([&wmv, pub] {
        pub->finish();
        serverDie(wmv);
    });
    pub->setTipChanged([w](const std::string& tip) {
        if (w->statgood) w->statgood->setToolTip(QString::fromStdString(tip));
    });
    w->loop().addPoll([pub] { pub->poll(); });
    return p;
}
