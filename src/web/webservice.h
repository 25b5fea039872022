// The web server with its feed, as both hosts start it: attached to the
// cycle's hooks (after the publisher's), listening on [web]'s address and port.
#pragma once

#include "web/feed.h"
#include "web/webserver.h"

#include <memory>
#include <ostream>

struct Wmv;
class MeasureCycle;

namespace web {

class WebService {
public:
    WebService(const Wmv& wmv, MeasureCycle& cycle);
    ~WebService();
    WebFeed& feed() { return feed_; }
    WebServer& server() { return server_; }

private:
    WebFeed feed_;
    WebServer server_;
};

// Null when [web] is off. When it cannot listen: one line on err and null,
// with *failed set.
std::unique_ptr<WebService> startWebService(const Wmv& wmv, MeasureCycle& cycle,
                                            std::ostream& out, std::ostream& err, bool* failed);

} // namespace web
