/*
 * Ties the feed, the server and the measuring cycle together: the constructor attaches the feed to
 * the cycle's bus, and startWebService then opens the port. The server holds a reference to the
 * feed, so it is stopped first.
 */
#include "web/webservice.h"

#include "measure/cycle.h"

#include "core/wmv.h"

namespace web {

WebService::WebService(const Wmv& wmv, MeasureCycle& cycle)
    : feed_(wmv, wmv.vekwaveversion), server_(feed_) {
    feed_.attach(cycle.bus());
}

WebService::~WebService() {
    server_.stop();
}

std::unique_ptr<WebService> startWebService(const Wmv& wmv, MeasureCycle& cycle, std::ostream& out,
                                            std::ostream& err, bool* failed) {
    if (failed) *failed = false;
    if (!wmv.web.enabled()) return nullptr;
    auto service = std::make_unique<WebService>(wmv, cycle);
    std::string why;
    if (!service->server().start(wmv.web.address, wmv.web.port, &why)) {
        err << "vekwave: the web server cannot listen on " << wmv.web.address << ":" << wmv.web.port
            << ": " << why << std::endl;
        if (failed) *failed = true;
        return nullptr;
    }
    const bool v6 = wmv.web.address.find(':') != std::string::npos;
    out << "Web page on http://" << (v6 ? "[" : "") << wmv.web.address << (v6 ? "]" : "") << ":"
        << service->server().port() << "/ (/api/reading, /api/events, /metrics)" << std::endl;
    return service;
}

} // namespace web
