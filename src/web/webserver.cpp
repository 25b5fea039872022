/*
 * Answers HTTP requests from the latest snapshot in the feed. CivetWeb's worker threads enter
 * through one handler, which picks the answer by path; an event stream keeps its worker in a loop
 * until the client goes or the feed stops. The threads share two caches of finished JSON and a
 * count of open streams, each under its own mutex. stop() has to end the feed before it ends
 * CivetWeb.
 */
#include "web/webserver.h"

#include "analysis/stabilityseries.h"
#include "web/metrics.h"
#include "web/webjson.h"

#include <civetweb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace web {

namespace {

// For times compared with those of readings, which are wall-clock too. Intervals use
// monoSeconds().
double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Never steps back when the system clock is set, so push intervals and cache ages stay right. Its
// zero is arbitrary: compare it only with itself.
double monoSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int onRequest(mg_connection* conn, void* self) {
    return static_cast<WebServer*>(self)->handle(conn);
}

// CivetWeb's own messages (a refused option, a port in use) go nowhere: start()
// reports what matters in one line.
int onLog(const mg_connection*, const char*) {
    return 1;
}

// The length is declared up front so that a kept-alive connection knows where the body ends. An
// empty body counts as sent, though mg_write then has nothing to report.
bool send(mg_connection* conn, int status, const char* type, const std::string& body) {
    mg_response_header_start(conn, status);
    mg_response_header_add(conn, "Content-Type", type, -1);
    mg_response_header_add(conn, "Cache-Control", "no-store", -1);
    mg_response_header_add(conn, "X-Content-Type-Options", "nosniff", -1);
    const std::string length = std::to_string(body.size());
    mg_response_header_add(conn, "Content-Length", length.c_str(), -1);
    mg_response_header_send(conn);
    return mg_write(conn, body.data(), body.size()) > 0 || body.empty();
}

// The value of `name` in a query string, URL-decoded; "" when absent, none
// when it is too long to be any value we take.
std::optional<std::string> queryValue(const char* query, const char* name) {
    // No query string at all is the same as an absent name. The 64 bytes include the terminating
    // zero, so a decoded value of 64 characters or more gives none, which callers turn into a 400.
    if (!query) return std::string();
    char buf[64];
    const int n = mg_get_var(query, std::strlen(query), name, buf, sizeof buf);
    if (n == -1) return std::string(); // absent
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

bool writeAll(mg_connection* conn, const std::string& text) {
    return mg_write(conn, text.data(), text.size()) > 0;
}

} // namespace

WebServer::WebServer(WebFeed& feed) : feed_(feed) {}

WebServer::~WebServer() {
    stop();
}

bool WebServer::start(const std::string& address, int port, std::string* error) {
    // A function-local static runs its initialiser once per process, however many servers are
    // started.
    static const unsigned initialised = mg_init_library(0);
    (void)initialised;
    const std::string ports = address + ":" + std::to_string(port);
    const std::string threads = std::to_string(kWorkerThreads);
    // clang-format off
    const char* options[] = {"listening_ports", ports.c_str(),
                             "num_threads", threads.c_str(),
                             "connection_queue", "256",
                             "listen_backlog", "256",
                             "request_timeout_ms", "10000",
                             "enable_keep_alive", "yes",
                             "keep_alive_timeout_ms", "2000",
                             "max_request_size", "16384",
                             nullptr};
    // clang-format on
    mg_callbacks callbacks{};
    callbacks.log_message = onLog;
    char text[256] = {0};
    mg_error_data err{};
    // CivetWeb writes its reason for a failed start into this buffer; if it stays empty, the error
    // names the address and port instead.
    err.text = text;
    err.text_buffer_size = sizeof text;
    mg_init_data init{};
    init.callbacks = &callbacks;
    init.user_data = this;
    init.configuration_options = options;
    ctx_ = mg_start2(&init, &err);
    if (!ctx_) {
        if (error) *error = text[0] ? text : "cannot listen on " + ports;
        return false;
    }
    // A handler on "/" also gets every path below it, so handle() does all the routing, its 404
    // included.
    mg_set_request_handler(ctx_, "/", onRequest, this);
    mg_server_port sp[2]{};
    // Read back from the listening socket: when port 0 is asked for, the system chooses, and
    // port() then gives the real number.
    if (mg_get_server_ports(ctx_, 2, sp) > 0) port_ = sp[0].port;
    return true;
}

void WebServer::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop().
    if (!ctx_) return;
    // mg_stop waits for the workers, and a worker in serveEvents leaves its loop only when the
    // feed has stopped or its client has gone. The other order could wait for as long as a page
    // stays open.
    feed_.stop(); // event streams end at once
    mg_stop(ctx_);
    ctx_ = nullptr;
}

// The status returned is non-zero on every path, which tells CivetWeb that the request is dealt
// with.
int WebServer::handle(mg_connection* conn) {
    const mg_request_info* ri = mg_get_request_info(conn);
    const std::string method = ri->request_method ? ri->request_method : "";
    const std::string uri = ri->local_uri ? ri->local_uri : "";
    if (method != "GET" && method != "HEAD") {
        mg_send_http_error(conn, 405, "Only GET: this server is read-only.\n");
        return 405;
    }
    // Past this block the unit is set for both paths that use it, so the later *unit is valid. A
    // value too long for queryValue leaves asked empty, and the answer shows "..." in its place.
    std::optional<Unit> unit;
    if (uri == "/api/events" || uri == "/api/spectrum") {
        const auto asked = queryValue(ri->query_string, "unit");
        if (asked) unit = unitFromQuery(*asked);
        if (!unit) {
            send(conn, 400, "text/plain; charset=utf-8", unknownUnitText(asked.value_or("...")));
            return 400;
        }
    }
    if (uri == "/api/events") return serveEvents(conn, *unit);
    if (uri == "/api/reading" || uri == "/metrics" || uri == "/api/spectrum") {
        // The whole answer comes from this one snapshot, so its values belong together even if a
        // newer one is published meanwhile.
        const auto snap = feed_.latest();
        if (!snap) {
            send(conn, 503, "text/plain; charset=utf-8", "no reading yet\n");
            return 503;
        }
        if (uri == "/api/reading") {
            send(conn, 200, "application/json", snap->readingJson);
        } else if (uri == "/metrics") {
            send(conn, 200, "text/plain; version=0.0.4; charset=utf-8",
                 metricsText(*snap, wallSeconds()));
        } else {
            send(conn, 200, "application/json", spectrumFor(*snap, *unit));
        }
        return 200;
    }
    if (uri == "/api/stability") {
        const auto m = queryValue(ri->query_string, "minutes");
        int minutes = 10;
        // Absent or empty keeps 10. A value too long (none) is refused, and so is one with
        // anything after the digits: "5x" stops at the x, so *end is not the terminating zero.
        if (!m || !m->empty()) {
            char* end = nullptr;
            const long v = m ? std::strtol(m->c_str(), &end, 10) : 0;
            if (!m || *end != '\0' || v < 1 || v > 60) {
                send(conn, 400, "text/plain; charset=utf-8", "minutes: 1 to 60\n");
                return 400;
            }
            minutes = static_cast<int>(v);
        }
        send(conn, 200, "application/json", stabilityFor(minutes));
        return 200;
    }
    if (const Asset* a = findAsset(uri)) {
        mg_response_header_start(conn, 200);
        mg_response_header_add(conn, "Content-Type", a->contentType, -1);
        mg_response_header_add(conn, "X-Content-Type-Options", "nosniff", -1);
        const std::string length = std::to_string(a->size);
        mg_response_header_add(conn, "Content-Length", length.c_str(), -1);
        mg_response_header_send(conn);
        // HEAD gets the same headers, length included, without the body.
        if (method == "GET") mg_write(conn, a->data, a->size);
        return 200;
    }
    mg_send_http_error(conn, 404, "Not found\n");
    return 404;
}

// Keeps one finished text per unit, marked with its spectrum version, so many clients share one
// conversion. The lock is not held while converting: two threads may both do the same work, but
// neither holds up readers of other units.
std::string WebServer::spectrumFor(const Snapshot& s, Unit unit) {
    if (!s.spectrumX || !s.spectrumY) return "{\"unit\":null,\"x\":[],\"y\":[]}";
    {
        std::lock_guard<std::mutex> lock(spectrumMutex_);
        const auto it = spectra_.find(unit);
        if (it != spectra_.end() && it->second.first == s.spectrumVersion)
            return *it->second.second;
    }
    auto json = std::make_shared<const std::string>(
        spectrumJson(*s.spectrumX, *s.spectrumY, unit, s.air, s.usableLo, s.usableHi));
    std::lock_guard<std::mutex> lock(spectrumMutex_);
    spectra_[unit] = {s.spectrumVersion, json};
    return *json;
}

// Here the lock is held throughout, unlike in spectrumFor: requests arriving together wait for the
// first one's result instead of repeating the computation. handle() admits only 1 to 60 minutes,
// which bounds the map at 60 entries.
std::string WebServer::stabilityFor(int minutes) {
    std::lock_guard<std::mutex> lock(stabilityMutex_);
    const double now = monoSeconds();
    const auto it = stability_.find(minutes);
    if (it != stability_.end() && now - it->second.first < 1.0) return it->second.second;

    const auto points = feed_.history().since(wallSeconds() - 60.0 * minutes);
    stability::SeriesInput in;
    in.t.reserve(points.size());
    in.v.reserve(points.size());
    for (const auto& p : points) {
        in.t.push_back(p.first);
        in.v.push_back(p.second);
    }
    in.quantity = stability::Quantity::Wavelength;
    StabilityResult r;
    r.minutes = minutes;
    r.readings = points.size();
    // With fewer than three readings, tau0 and runs stay 0 and the table empty; the answer is
    // still valid JSON with the count of readings.
    if (points.size() >= 3) {
        const stability::GridSeries g = stability::gridSeries(in);
        r.tau0 = g.tau0;
        r.runs = g.runs.size();
        if (g.tau0 > 0.0) r.table = stability::stabilityTable(g.y, g.runs, g.tau0);
    }
    std::string json = stabilityJson(r);
    stability_[minutes] = {now, json};
    return json;
}

int WebServer::serveEvents(mg_connection* conn, Unit unit) {
    {
        // Checked and counted under one lock, so two clients cannot both take the last place.
        std::lock_guard<std::mutex> lock(streamsMutex_);
        if (streams_ >= kMaxEventStreams) {
            send(conn, 503, "text/plain; charset=utf-8", "too many event streams\n");
            return 503;
        }
        ++streams_;
    }
    mg_response_header_start(conn, 200);
    mg_response_header_add(conn, "Content-Type", "text/event-stream", -1);
    mg_response_header_add(conn, "Cache-Control", "no-store", -1);
    mg_response_header_send(conn);
    // A page whose server went away asks again after a second.
    bool open = writeAll(conn, "retry: 1000\n\n");
    std::uint64_t seen = 0, spectrumSeen = 0;
    // Far enough in the past that the first pass finds every interval over and sends at once.
    double lastReading = -1e300, lastSpectrum = -1e300, lastStatus = -1e300;
    double lastWrite = monoSeconds();
    while (open && !feed_.stopped()) {
        const auto snap = feed_.waitNewer(seen, 1000);
        if (!snap) break;
        const double now = monoSeconds();
        // seen moves only when a reading is sent. If version 8 comes 0.02 s after 7 went out, it
        // is held back, the sleep below takes the remaining 0.03 s, and the next pass sends
        // whatever is newest by then, perhaps 9.
        if (snap->version > seen && now - lastReading >= kReadingPushInterval) {
            seen = snap->version;
            lastReading = now;
            open = writeAll(conn, "event: reading\ndata: " + snap->readingJson + "\n\n");
            lastWrite = now;
        }
        // Has its own version and interval, so a reading can go out without its spectrum, and an
        // unchanged spectrum is not sent again.
        if (open && snap->spectrumVersion > spectrumSeen &&
            now - lastSpectrum >= kSpectrumPushInterval) {
            spectrumSeen = snap->spectrumVersion;
            lastSpectrum = now;
            open = writeAll(conn, "event: spectrum\ndata: " + spectrumFor(*snap, unit) + "\n\n");
            lastWrite = now;
        }
        if (open && now - lastStatus >= 1.0) {
            lastStatus = now;
            open =
                writeAll(conn, "event: status\ndata: " +
                                   statusJson(snap->measurementRateHz, snap->readingTime,
                                              snap->measurements, wallSeconds(), snap->recording) +
                                   "\n\n");
            lastWrite = now;
        }
        if (open && now - lastWrite > 15.0) { // keeps proxies and the browser's timer quiet
            open = writeAll(conn, ": alive\n\n");
            lastWrite = now;
        }
        if (open && snap->version > seen) // coalesce: wait out the rest of the interval
            std::this_thread::sleep_for(std::chrono::duration<double>(
                kReadingPushInterval - (monoSeconds() - lastReading)));
    }
    // The loop's condition and its break both lead here, which gives the place back.
    std::lock_guard<std::mutex> lock(streamsMutex_);
    --streams_;
    return 200;
}

} // namespace web
