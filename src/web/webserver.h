// The embedded web server (CivetWeb, on its own worker threads): the page,
// the JSON API, server-sent events and /metrics, all read-only.
//
//   /                   the page (its files are compiled into the program and
//                       served only from there: no path reaches the file system)
//   /api/reading        the reading, exactly as published on MQTT
//   /api/spectrum       ?unit=U: the current spectrum, its axis in unit U (any
//                       token, label or spelling parseUnit takes: nm_vac, nm air,
//                       raw, THz, cm-1, c, ...; nm vac when absent; 400 for
//                       anything else)
//   /api/events         server-sent events: "reading" (at most 20 a second) and
//                       "spectrum" (at most 5 a second, in ?unit=U as above)
//   /api/stability      ?minutes=N (default 10, at most 60): the Allan table of
//                       the last N minutes, computed at most once a second
//   /metrics            Prometheus text exposition
//
// The measurement hands snapshots over through WebFeed and never waits for a
// client. CivetWeb gives each open connection a worker thread, so the pool is
// large (idle connections must not starve a request for /api/reading) and the
// number of event streams is capped.
#pragma once

#include "analysis/unittable.h"
#include "web/feed.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

struct mg_context;
struct mg_connection;

namespace web {

struct Asset {
    const char* path; // "/", "/app.js", ...
    const char* contentType;
    const unsigned char* data;
    std::size_t size;
};

class WebServer {
public:
    static constexpr int kWorkerThreads = 640;
    static constexpr int kMaxEventStreams = 64;
    static constexpr double kReadingPushInterval = 0.05; // s: 20 a second
    static constexpr double kSpectrumPushInterval = 0.2; // s: 5 a second

    explicit WebServer(WebFeed& feed);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens on address:port; false and the reason in *error when it cannot.
    bool start(const std::string& address, int port, std::string* error);
    void stop();
    int port() const { return port_; }

    // CivetWeb's entry (public for its C callback).
    int handle(mg_connection* conn);

private:
    int serveEvents(mg_connection* conn, Unit unit);
    std::string spectrumFor(const Snapshot& s, Unit unit);
    std::string stabilityFor(int minutes);

    WebFeed& feed_;
    mg_context* ctx_ = nullptr;
    int port_ = 0;
    std::mutex streamsMutex_;
    int streams_ = 0;
    std::mutex spectrumMutex_;
    std::map<Unit, std::pair<std::uint64_t, std::shared_ptr<const std::string>>> spectra_;
    std::mutex stabilityMutex_;
    std::map<int, std::pair<double, std::string>> stability_; // minutes -> (made at, JSON)
};

// The page's files (generated at build time from web/).
const Asset* findAsset(const std::string& path);

} // namespace web
