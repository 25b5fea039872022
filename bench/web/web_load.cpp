// Cost of the web server to the measurement: steps per second of the cycle
// without a window (MeasureService, the headless service's measurement)
// against orvemu, with the web server off, and on with 20 event-stream
// clients reading every event plus a Prometheus-style scrape of /metrics every
// second. Off and on alternate in rounds; the ratio is the median of the
// rounds'. The event clients also time each reading from the measurement
// (the reading's own time stamp) to its arrival: p50 / p99 / max.
//
//   web_load [seconds=3] [--rounds=N] [--clients=N]
//
// Target: ratio on/off >= 0.95.
#include "support/emu_session.h"
#include "support/free_port.h"

#include "core/wmv.h"
#include "measure/measureservice.h"
#include "web/webservice.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sorts its own copy, so the caller's vector keeps its order. An even count averages the two
// middle values: 0.9, 1.0, 1.1, 1.3 gives 1.05.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    // Nearest rank, rounded by adding 0.5 before the cast truncates: 11 values with q = 0.99 give
    // 10.4, so index 10, the largest.
    const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

double wallSeconds() {
    using namespace std::chrono;
    // The system clock, not the steady one, because the result is subtracted from a calendar time
    // stamp and both must count from the same epoch.
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// "time":"YYYY-MM-DDTHH:MM:SS.ffffffZ" of a reading event, as seconds.
double readingTime(const std::string& event) {
    const auto p = event.find("\"time\":\"");
    if (p == std::string::npos) return 0.0;
    std::tm tm{};
    double frac = 0.0;
    int y, mo, d, h, mi, s;
    char rest[16] = {0};
    // The offset 8 skips the searched key itself. The last conversion takes the fraction and stops
    // at the Z, so "05.250000Z" gives s = 5 and rest = ".250000"; without a fraction six
    // conversions still succeed, rest stays empty and frac becomes 0.
    if (std::sscanf(event.c_str() + p + 8, "%d-%d-%dT%d:%d:%d%15[.0-9]", &y, &mo, &d, &h, &mi, &s,
                    rest) < 6)
        return 0.0;
    frac = std::atof(rest);
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC, which the trailing Z calls for; mktime would shift the
    // result by the local time zone.
    return static_cast<double>(timegm(&tm)) + frac;
}

// Clients that read event streams and a scraper, until `stop`.
class Load {
public:
    // Starts one thread per event client plus one scraper. They start in the constructor body,
    // when the stop flag, the mutex and the result vector have been initialised.
    Load(int port, int clients) {
        for (int i = 0; i < clients; ++i)
            threads_.emplace_back([this, port] { stream(port); });
        threads_.emplace_back([this, port] { scrape(port); });
    }
    ~Load() { finish(); }
    // May be called more than once: joined threads are no longer joinable, so the destructor can
    // follow an explicit call.
    void finish() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    // Complete only after finish(), because each stream thread hands over its samples when it
    // ends.
    std::vector<double> latencies() {
        std::lock_guard<std::mutex> lock(mutex_);
        return latencies_;
    }
    int scrapes() const { return scrapes_; }

private:
    void stream(int port) {
        const int fd = connectLoopback(port);
        if (fd < 0) return;
        const std::string req = "GET /api/events HTTP/1.1\r\nHost: bench\r\n\r\n";
        (void)!::write(fd, req.data(), req.size());
        std::string buf;
        std::vector<double> mine;
        while (!stop_) {
            // The 100 ms timeout lets the thread notice stop_ even when no events arrive.
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char b[65536];
            const ssize_t n = ::read(fd, b, sizeof b);
            if (n <= 0) break;
            // Taken once per read, before any parsing: events that arrive in one chunk share this
            // time, and the cost of splitting them is not counted as latency.
            const double now = wallSeconds();
            buf.append(b, static_cast<std::size_t>(n));
            // A blank line ends an event. One read may bring several events or part of one; an
            // incomplete tail stays in buf until the next read completes it.
            for (auto e = buf.find("\n\n"); e != std::string::npos; e = buf.find("\n\n")) {
                const std::string ev = buf.substr(0, e);
                buf.erase(0, e + 2);
                // A prefix test at position 0. The block that starts with the HTTP response header
                // fails it and is skipped.
                if (ev.rfind("event: reading", 0) == 0) {
                    const double t = readingTime(ev);
                    if (t > 0.0) mine.push_back(now - t);
                }
            }
        }
        ::close(fd);
        // Samples are collected in a vector of the thread's own and merged here under one lock, so
        // clients do not contend while they are timing.
        std::lock_guard<std::mutex> lock(mutex_);
        latencies_.insert(latencies_.end(), mine.begin(), mine.end());
    }
    void scrape(int port) {
        while (!stop_) {
            const int fd = connectLoopback(port);
            if (fd >= 0) {
                const std::string req =
                    "GET /metrics HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n";
                (void)!::write(fd, req.data(), req.size());
                char b[65536];
                // The request asks for the connection to be closed, so reading until the end of
                // the stream consumes the whole answer; its content is discarded.
                while (::read(fd, b, sizeof b) > 0) {
                }
                ::close(fd);
                ++scrapes_;
            }
            // The one-second pause is cut into ten slices so that finish() waits for about one
            // slice, not a full second.
            for (int i = 0; i < 10 && !stop_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> scrapes_{0};
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::vector<double> latencies_;
};

struct Run {
    double rate = 0.0;
    std::vector<double> latencies;
    int scrapes = 0;
};

// One run on the session that all runs share. Locals are destroyed in reverse order: the clients
// go first, then the web service, then the measurement service whose cycle the web service was
// given.
Run measure(EmuSession& s, bool on, int clients, double seconds) {
    Wmv& w = s.w;
    // Clears the web settings of the previous run, because off and on runs use the same Wmv.
    w.web = WebConfig{};
    if (on) w.web.port = freePort();
    MeasureService service(w, s.wm);
    std::ostringstream out, err;
    bool failed = false;
    auto web = web::startWebService(w, service.cycle(), out, err, &failed);
    if (on && !web) std::cerr << err.str();
    service.cycle().StartStop();
    for (int i = 0; i < 50; ++i)
        service.cycle().tick(); // a first snapshot to serve
    std::unique_ptr<Load> load;
    if (web) load = std::make_unique<Load>(w.web.port, clients);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // clients connected
    QElapsedTimer t;
    t.start();
    long steps = 0;
    // The time is checked between steps, so the loop overruns by up to one step. The rate
    // therefore divides by the time measured afterwards, not by the seconds requested.
    while (t.nsecsElapsed() < seconds * 1e9) {
        service.cycle().tick();
        ++steps;
    }
    const double elapsed = t.nsecsElapsed() * 1e-9;
    // Comes after the elapsed time has been read, so the cost of this call does not enter the
    // rate.
    service.cycle().StartStop();
    Run r;
    r.rate = steps / elapsed;
    if (load) {
        // Joins the clients first; only then are the scrape count and the latencies final.
        load->finish();
        r.scrapes = load->scrapes();
        r.latencies = load->latencies();
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double seconds = 3.0;
    int rounds = 5, clients = 20;
    for (int i = 1; i < argc; ++i) {
        // Anything that is not one of the two options is taken as the seconds; text that is no
        // number reads as 0 and is raised to 0.5.
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--clients=", 10) == 0)
            clients = std::max(1, std::atoi(argv[i] + 10));
        else
            seconds = std::max(0.5, std::atof(argv[i]));
    }
    EmuSessionOptions opt;
    opt.scene = quietScene();
    opt.settings = [](Wmv& w) {
        w.FitRef = true;
        w.interval = 0.0;
    };
    EmuSession s(opt);
    if (!s.ready()) {
        std::cerr << "web_load: orvemu session did not start\n";
        return 1;
    }
    std::vector<double> off, on, ratios, latencies;
    int scrapes = 0;
    for (int r = 0; r < rounds; ++r) {
        // The off and on runs of a round follow each other directly, so slow drift of the machine
        // affects both and largely cancels in their ratio: 1000 /s off and 970 /s on give 0.97.
        off.push_back(measure(s, false, clients, seconds).rate);
        Run a = measure(s, true, clients, seconds);
        on.push_back(a.rate);
        scrapes += a.scrapes;
        latencies.insert(latencies.end(), a.latencies.begin(), a.latencies.end());
        ratios.push_back(on.back() / off.back());
        std::printf("round %d: off %.0f /s, on %.0f /s (ratio %.3f)\n", r + 1, off.back(),
                    on.back(), ratios.back());
    }
    // rounds is at least 1, so ratios is not empty and both iterators can be dereferenced.
    const auto [rMin, rMax] = std::minmax_element(ratios.begin(), ratios.end());
    // The latency quantiles are taken over the pooled samples of all rounds, not as a median of
    // per-round values; the factor 1e3 turns seconds into milliseconds.
    std::printf("RESULT web rounds=%d seconds=%.1f clients=%d off_steps_s=%.0f on_steps_s=%.0f "
                "ratio=%.3f ratio_min=%.3f ratio_max=%.3f scrapes=%d events=%zu push_p50_ms=%.2f "
                "push_p99_ms=%.2f push_max_ms=%.2f\n",
                rounds, seconds, clients, median(off), median(on), median(ratios), *rMin, *rMax,
                scrapes, latencies.size(), quantile(latencies, 0.5) * 1e3,
                quantile(latencies, 0.99) * 1e3, quantile(latencies, 1.0) * 1e3);
    return 0;
}
