// Latency from the measurement: how long after a spectrum is complete in
// memory (MeasureCycle::spectrumTime, steady_clock) its reading reaches each
// consumer. The headless service's measurement runs in-process
// (MeasureService and its MeasureLoop on the Qt event loop, the server on its
// own thread handing steering to the loop, and the publisher attached as the
// headless host does) against
// orvemu with its default timing (the exposure and the link's transfer are
// waited for: the realistic instrument), 2-D mode as shipped.
//
// Rows, each printed as one line "row <name> n=.. p50=.. p99=.. max=.. target=.."
// (milliseconds) and one "context <name> ..." line:
//   server_1, server_10   "wave" sent by 1 or 10 clients (each its own thread,
//                         blocking loopback socket) as soon as the previous
//                         reply came: reply arrival - spectrumTime of the
//                         reading the reply carries; server_*_first: the same
//                         for the first reply that carried each reading.
//   mqtt_0.2, mqtt_0      a libmosquitto subscriber in this process (own
//                         thread), publishing at every display step with the
//                         display interval 0.2 s, and at every measurement
//                         (interval 0): arrival - spectrumTime of the reading
//                         named by the message's "time".
//   lock                  the program's lock on the emulated laser: the moment
//                         PIDupdate returned, its "dac" command sent.
//   admit_10, admit_100   clients released together: connect, "wave", first
//                         reply; from connect() to the reply.
//   web                   the web server's event stream (/api/events) to a
//                         plain HTTP client: arrival - spectrumTime of the
//                         reading named by the event's "time" (the page's
//                         feed is coalesced by design).
//
//   stall_10              10 clients sending "wave" while orvemu's process is
//                         stopped (SIGSTOP) for 4 s, then continued: reply
//                         time (send to reply) of the requests made during
//                         the stall; context: when the replies said
//                         link_lost (bound: freshness limit + 0.5 s) and
//                         when they were good again after (bound: 2 s).
//
//   latency [seconds_per_row=10] [--quick] [--only=server,stall,mqtt,lock,admit,web]
#include "support/emu_session.h"
#include "support/free_port.h"
#include "support/mosquitto_broker.h"

#include "core/wmv.h"
#include "core/wmvair.h"
#include "core/wmvreading.h"
#include "lock/lockunits.h"
#include "lock/pid.h"
#include "lockui/lockloop.h"
#include "measure/measureservice.h"
#include "publish/publisher.h"
#include "server/cyclehandlers.h"
#include "server/reply.h"
#include "server/request.h"
#include "server/wmserver.h"
#include "web/webservice.h"

#include <QCoreApplication>
#include <QTimer>

#include <mosquitto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

double msBetween(TimePoint a, TimePoint b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

std::atomic<bool> gSignalled{false};

void onSignal(int) {
    gSignalled = true;
}

struct Stats {
    std::size_t n = 0;
    double p50 = NAN, p99 = NAN, max = NAN;
};

// Nearest-rank percentiles.
Stats statsOf(std::vector<double> v) {
    Stats s;
    s.n = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    auto at = [&v](double q) {
        const auto k = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
        return v[std::min(v.size() - 1, k == 0 ? 0 : k - 1)];
    };
    s.p50 = at(0.50);
    s.p99 = at(0.99);
    s.max = v.back();
    return s;
}

// The readings measured during a row, recorded by the cycle's `measured` hook
// into a table allocated before the row (nothing allocated on the cycle's
// thread); matched to what the consumers received after the row.
struct Measured {
    TimePoint spectrum;       // MeasureCycle::spectrumTime()
    TimePoint recorded;       // when the hook ran
    long long goodMicros = 0; // last_good_time in whole microseconds, as "time" is published
    double goodTime = 0.0;
    char text[40] = {0}; // the value as the server's reply formats it ("%f")
};

long long microsOf(double seconds) {
    const double whole = std::floor(seconds);
    return static_cast<long long>(whole) * 1000000LL + std::llround((seconds - whole) * 1e6);
}

class MeasuredTable {
public:
    explicit MeasuredTable(std::size_t capacity) : rows_(capacity) {}
    void clear() {
        n_ = 0;
        overflow_ = 0;
    }
    void add(const Reading& r, const MeasureCycle& cycle, Unit unit) {
        if (n_ == rows_.size()) {
            ++overflow_;
            return;
        }
        Measured& m = rows_[n_++];
        m.spectrum = cycle.spectrumTime();
        m.recorded = Clock::now();
        m.goodTime = r.time;
        m.goodMicros = microsOf(m.goodTime);
        std::snprintf(m.text, sizeof m.text, "%f", valueIn(r, unit).value_or(0.0));
    }
    std::size_t size() const { return n_; }
    long overflow() const { return overflow_; }
    const Measured& operator[](std::size_t i) const { return rows_[i]; }

private:
    std::vector<Measured> rows_;
    std::size_t n_ = 0;
    long overflow_ = 0;
};

// From the spectrum in memory to the reading's `measured` hook: the part of
// every consumer's delay spent in the measurement step itself.
std::string readyContext(const MeasuredTable& t) {
    std::vector<double> v;
    v.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i)
        v.push_back(msBetween(t[i].spectrum, t[i].recorded));
    const Stats s = statsOf(v);
    char b[128];
    std::snprintf(b, sizeof b, " ready_p50=%.3f ready_p99=%.3f ready_max=%.3f", s.p50, s.p99,
                  s.max);
    return b;
}

// A blocking loopback client.
int connectTo(int port, double timeoutS) {
    const int fd = connectLoopback(port, timeoutS);
    const int one = 1;
    if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Sends request and reads one reply line; false on a failed socket.
bool ask(int fd, const char* request, std::string& reply, std::string& pending) {
    if (::send(fd, request, std::strlen(request), MSG_NOSIGNAL) < 0) return false;
    for (;;) {
        const auto e = pending.find('\n');
        if (e != std::string::npos) {
            reply.assign(pending, 0, e + 1);
            pending.erase(0, e + 1);
            return true;
        }
        char b[4096];
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0) return false;
        pending.append(b, static_cast<std::size_t>(n));
    }
}

// The headless host's measurement with the parts a row switches on: the
// server polled from the loop, the publisher attached to the cycle's hooks
// and polled, the lock's step; the `measured` hook records every reading.
class Host {
public:
    Host(EmuSession& s, std::size_t capacity)
        : table(capacity), s_(s), service_(s.w, s.wm), unit_(unitOfLabel(s.w.units)) {
        MeasureCycle& c = service_.cycle();
        service_.loop().serverPoll = [this] {
            if (server) server->runQueued();
        };
        service_.loop().addPoll([this] {
            if (publisher) publisher->poll();
        });
        // First on the bus's list of any-thread subscribers: a reading is
        // recorded before the publisher or the web feed hand it on.
        c.bus().subscribe(
            [this](const Reading& r) {
                if (r.good()) record(r);
            },
            ReadingBus::Thread::any);
    }

    // Each good reading: count, and record while a row wants.
    void record(const Reading& r) {
        ++measured;
        if (recording) table.add(r, service_.cycle(), unit_);
    }

    // The publisher attached as the headless host attaches it, its hooks
    // wrapped so that the reading is recorded before it is handed on; null:
    // detached (the hooks as before).
    void attachPublisher(publish::Publisher* p) {
        if (publisher) publisher->detach();
        publisher = p;
        if (p) p->attach(service_.cycle().bus());
    }

    MeasureCycle& cycle() { return service_.cycle(); }
    MeasureService& service() { return service_; }

    // Runs the event loop for `seconds`, or until `done` is true or a signal
    // came. True unless a signal came.
    bool run(double seconds, const std::function<bool()>& done = {}) {
        QTimer check;
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (gSignalled || Clock::now() >= end || (done && done())) QCoreApplication::quit();
        });
        check.start(5);
        QCoreApplication::exec();
        return !gSignalled;
    }

    void start() {
        if (!s_.w.acquire) service_.cycle().StartStop();
        service_.loop().start();
    }
    void stop() {
        service_.loop().stop();
        if (s_.w.acquire) service_.cycle().StartStop();
    }

    WmServer* server = nullptr;
    publish::Publisher* publisher = nullptr; // polled by the loop; see attachPublisher
    bool recording = false;
    long measured = 0;
    MeasuredTable table;

private:
    EmuSession& s_;
    MeasureService service_;
    Unit unit_;
};

struct RowResult {
    std::string name;
    Stats stats;
    double target = NAN; // p99 bound, ms (NaN: none)
    std::string context;
};

std::vector<RowResult> gRows;

void printRow(const RowResult& r) {
    std::printf("row %s n=%zu p50=%.3f p99=%.3f max=%.3f target_p99=%s\n", r.name.c_str(),
                r.stats.n, r.stats.p50, r.stats.p99, r.stats.max,
                std::isnan(r.target) ? "none" : std::to_string(r.target).c_str());
    std::printf("context %s %s\n", r.name.c_str(), r.context.c_str());
    std::fflush(stdout);
    gRows.push_back(r);
}

// ---------------------------------------------------------------- server ---

struct Reply {
    TimePoint arrival;
    char text[64];
};

class ServerClients {
public:
    ServerClients(int port, int clients, std::size_t capacity) : replies_(clients) {
        for (auto& r : replies_)
            r.reserve(capacity);
        for (int i = 0; i < clients; ++i)
            threads_.emplace_back([this, port, i] { client(port, replies_[i]); });
    }
    ~ServerClients() { finish(); }
    void finish() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    std::atomic<bool> counting{false};
    std::atomic<int> failed{0};
    std::vector<std::vector<Reply>> replies_;

private:
    void client(int port, std::vector<Reply>& mine) {
        const int fd = connectTo(port, 5.0);
        if (fd < 0) {
            ++failed;
            return;
        }
        std::string reply, pending;
        while (!stop_) {
            if (!ask(fd, "wave\n", reply, pending)) {
                ++failed;
                break;
            }
            const TimePoint now = Clock::now();
            if (counting && mine.size() < mine.capacity()) {
                Reply r;
                r.arrival = now;
                std::snprintf(r.text, sizeof r.text, "%s", reply.c_str());
                mine.push_back(r);
            }
        }
        ::close(fd);
    }
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The program's server on a free loopback port, polled by the host's loop and
// logging into `log` (which outlives it); null, with a message, when it did
// not start.
std::unique_ptr<WmServer> startRowServer(Host& host, EmuSession& s, std::ostringstream& log) {
    Wmv& w = s.w;
    w.server_address = "127.0.0.1";
    w.server_port = freePort();
    std::unique_ptr<WmServer> server =
        startServer(w, wmserver::makeCycleHandlers(w, s.wm, host.cycle()));
    if (!server) {
        std::fprintf(stderr, "latency: the server did not start\n");
        return nullptr;
    }
    server->setLog(&log);
    host.server = server.get();
    server->start();
    return server;
}

void serverRow(Host& host, EmuSession& s, int clients, double seconds) {
    Wmv& w = s.w;
    std::ostringstream log;
    std::unique_ptr<WmServer> server = startRowServer(host, s, log);
    if (!server) return;
    host.table.clear();
    const std::size_t capacity = static_cast<std::size_t>(seconds * 4000) + 1000;
    ServerClients load(w.server_port, clients, capacity);
    host.start();
    host.run(0.5); // clients connected, the loop in its stride
    host.recording = true;
    load.counting = true;
    const long m0 = host.measured;
    const auto t0 = Clock::now();
    host.run(seconds);
    load.counting = false;
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const long steps = host.measured - m0;
    host.recording = false;
    // Let the clients finish their request in flight, then end them.
    std::atomic<bool> ended{false};
    std::thread ender([&load, &ended] {
        load.finish();
        ended = true;
    });
    host.run(10.0, [&] { return ended.load(); });
    ender.join();
    host.stop();
    host.server = nullptr;
    server.reset();
    w.wms = nullptr;

    // Match each reply to the reading it carries: same value text and time
    // stamp, recorded before the reply arrived; the most recent such reading
    // (the server answers with the latest reading). Ambiguous: more than one
    // reading in the table fits.
    const MeasuredTable& t = host.table;
    std::unordered_multimap<std::string, std::size_t> byText;
    std::vector<std::string> stamps(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        byText.emplace(t[i].text, i);
        stamps[i] = wmserver::timeStamp(t[i].goodTime);
    }
    std::vector<double> all, first;
    std::vector<TimePoint> firstArrival(t.size(), TimePoint::max());
    long notGood = 0, unmatched = 0, ambiguous = 0, total = 0;
    for (const auto& mine : load.replies_) {
        for (const Reply& r : mine) {
            ++total;
            int hh, mm, ss, tenths;
            char value[40] = {0};
            if (std::sscanf(r.text, "OK: %d:%d:%d.%d %39s", &hh, &mm, &ss, &tenths, value) != 5) {
                ++notGood;
                continue;
            }
            const std::string text(r.text);
            const std::string stamp = text.substr(4, text.find(' ', 4) - 4);
            std::size_t best = t.size();
            int fits = 0;
            TimePoint firstSpectrum{};
            const auto range = byText.equal_range(value);
            for (auto it = range.first; it != range.second; ++it) {
                const Measured& m = t[it->second];
                if (m.recorded > r.arrival || stamps[it->second] != stamp) continue;
                // Readings of one spectrum are one reading for this purpose.
                if (fits == 0 || m.spectrum != firstSpectrum) ++fits;
                if (fits == 1) firstSpectrum = m.spectrum;
                if (best == t.size() || m.recorded > t[best].recorded) best = it->second;
            }
            if (best == t.size()) {
                ++unmatched; // carries a reading from before the row
                continue;
            }
            if (fits > 1) ++ambiguous;
            all.push_back(msBetween(t[best].spectrum, r.arrival));
            firstArrival[best] = std::min(firstArrival[best], r.arrival);
        }
    }
    std::vector<double> serve; // the server's part: the reading's hook to its first reply
    for (std::size_t i = 0; i < t.size(); ++i)
        if (firstArrival[i] != TimePoint::max()) {
            first.push_back(msBetween(t[i].spectrum, firstArrival[i]));
            serve.push_back(msBetween(t[i].recorded, firstArrival[i]));
        }
    const Stats sv = statsOf(serve);
    char ctx[512];
    std::snprintf(ctx, sizeof ctx,
                  "steps_s=%.1f seconds=%.1f clients=%d replies=%ld not_good=%ld unmatched=%ld "
                  "ambiguous=%ld readings=%zu readings_served=%zu client_failures=%d "
                  "interval=%.3f serve_p50=%.3f serve_p99=%.3f serve_max=%.3f",
                  steps / elapsed, elapsed, clients, total, notGood, unmatched, ambiguous, t.size(),
                  first.size(), load.failed.load(), w.interval, sv.p50, sv.p99, sv.max);
    const std::string name = "server_" + std::to_string(clients);
    const std::string context = ctx + readyContext(t);
    printRow({name, statsOf(all), clients == 10 ? 5.0 : NAN, context});
    printRow({name + "_first", statsOf(first), clients == 10 ? 5.0 : NAN, context});
}

// ---------------------------------------------------------- link stall ---

// Clients asking "wave" while the instrument stops answering: orvemu's
// process stopped (SIGSTOP) for a few seconds, then continued. The
// measurement thread waits on the instrument meanwhile; the server's thread
// answers from the latest reading, which the bus's watchdog turns into
// link_lost once the freshness limit has passed.
struct TimedReply {
    TimePoint sent, arrival;
    bool good = false;
    bool linkLost = false;
};

class StallClients {
public:
    StallClients(int port, int clients) : replies_(clients) {
        for (auto& r : replies_)
            r.reserve(200000);
        for (int i = 0; i < clients; ++i)
            threads_.emplace_back([this, port, i] { client(port, replies_[i]); });
    }
    ~StallClients() { finish(); }
    void finish() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    std::atomic<int> failed{0};
    std::vector<std::vector<TimedReply>> replies_;

private:
    void client(int port, std::vector<TimedReply>& mine) {
        const int fd = connectTo(port, 5.0);
        if (fd < 0) {
            ++failed;
            return;
        }
        std::string reply, pending;
        while (!stop_) {
            TimedReply r;
            r.sent = Clock::now();
            if (!ask(fd, "wave\n", reply, pending)) {
                ++failed;
                break;
            }
            r.arrival = Clock::now();
            r.good = reply.rfind("OK: ", 0) == 0;
            r.linkLost = reply == "ERR: no valid measurement: link_lost\n";
            if (mine.size() < mine.capacity()) mine.push_back(r);
        }
        ::close(fd);
    }
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

void stallRow(Host& host, EmuSession& s, int clients, double stallS) {
    Wmv& w = s.w;
    std::ostringstream log;
    std::unique_ptr<WmServer> server = startRowServer(host, s, log);
    if (!server) return;
    host.start();
    host.run(1.0); // in its stride
    const double fresh = host.cycle().bus().freshLimitS();
    StallClients load(w.server_port, clients);
    host.run(1.0);
    const auto pid = static_cast<pid_t>(s.emu.pid());
    TimePoint stopped{}, continued{};
    // The scenario's own timing (not a synchronisation): stop, wait, continue.
    std::thread stall([&] {
        stopped = Clock::now();
        ::kill(pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::duration<double>(stallS));
        continued = Clock::now();
        ::kill(pid, SIGCONT);
    });
    host.run(stallS + 0.2);
    stall.join();
    host.run(4.0); // the link back and readings good again
    load.finish();
    host.stop();
    host.server = nullptr;
    server.reset();
    w.wms = nullptr;

    std::vector<double> during;
    double firstLost = NAN, firstGoodAfter = NAN;
    long lostDuring = 0, goodDuring = 0, total = 0;
    for (const auto& mine : load.replies_)
        for (const TimedReply& r : mine) {
            ++total;
            const double at = std::chrono::duration<double>(r.arrival - stopped).count();
            const double after = std::chrono::duration<double>(r.arrival - continued).count();
            if (r.sent >= stopped && r.arrival <= continued) {
                during.push_back(msBetween(r.sent, r.arrival));
                lostDuring += r.linkLost ? 1 : 0;
                goodDuring += r.good ? 1 : 0;
                if (r.linkLost && !(firstLost <= at)) firstLost = at;
            }
            if (r.sent >= continued && r.good && !(firstGoodAfter <= after)) firstGoodAfter = after;
        }
    char ctx[512];
    std::snprintf(ctx, sizeof ctx,
                  "clients=%d stall_s=%.1f replies=%ld replies_during=%zu good_during=%ld "
                  "link_lost_during=%ld fresh_limit_s=%.3f link_lost_after_s=%.3f "
                  "link_lost_bound_s=%.3f good_again_after_s=%.3f good_again_bound_s=2.0 "
                  "client_failures=%d",
                  clients, stallS, total, during.size(), goodDuring, lostDuring, fresh, firstLost,
                  fresh + 0.5, firstGoodAfter, load.failed.load());
    printRow({"stall_" + std::to_string(clients), statsOf(during), 50.0, ctx});
}

// ------------------------------------------------------------------ MQTT ---

// "time":"YYYY-MM-DDTHH:MM:SS.ffffffZ" in whole microseconds since 1970; -1
// when absent.
long long messageMicros(const char* p, std::size_t len) {
    const std::string s(p, len);
    const auto at = s.find("\"time\":\"");
    if (at == std::string::npos) return -1;
    int y, mo, d, h, mi, sec;
    long long micro = 0;
    if (std::sscanf(s.c_str() + at + 8, "%d-%d-%dT%d:%d:%d.%6lld", &y, &mo, &d, &h, &mi, &sec,
                    &micro) != 7)
        return -1;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    return static_cast<long long>(timegm(&tm)) * 1000000LL + micro;
}

// A subscriber in this process on its own network thread (libmosquitto's).
class MqttSubscriber {
public:
    struct Message {
        TimePoint arrival;
        long long micros = -1;
        bool good = false;
        long long dropped = -1; // the message's "dropped" field; -1: absent
    };

    MqttSubscriber(int port, const std::string& topic, std::size_t capacity) : messages_(capacity) {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(nullptr, true, this);
        if (!mosq_) return;
        mosquitto_message_callback_set(mosq_,
                                       [](mosquitto*, void* self, const mosquitto_message* m) {
                                           static_cast<MqttSubscriber*>(self)->onMessage(m);
                                       });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<MqttSubscriber*>(self)->subscribed_ = true;
        });
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, static_cast<MqttSubscriber*>(self)->topic_.c_str(),
                                    0);
        });
        topic_ = topic;
        if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return;
        mosquitto_loop_start(mosq_);
    }
    ~MqttSubscriber() {
        if (mosq_) {
            mosquitto_disconnect(mosq_);
            mosquitto_loop_stop(mosq_, true);
            mosquitto_destroy(mosq_);
        }
        mosquitto_lib_cleanup();
    }
    bool subscribed() const { return subscribed_; }
    std::size_t size() const { return std::min(n_.load(), messages_.size()); }
    const Message& operator[](std::size_t i) const { return messages_[i]; }
    long overflow() const { return static_cast<long>(n_.load() - size()); }

private:
    void onMessage(const mosquitto_message* m) {
        const TimePoint now = Clock::now();
        const std::size_t i = n_.fetch_add(1);
        if (i >= messages_.size()) return;
        Message& out = messages_[i];
        out.arrival = now;
        const char* p = static_cast<const char*>(m->payload);
        const std::size_t len = static_cast<std::size_t>(std::max(0, m->payloadlen));
        out.micros = messageMicros(p, len);
        const std::string s(p, len);
        out.good = s.find("\"good\":true") != std::string::npos;
        const auto d = s.find("\"dropped\":");
        if (d != std::string::npos) out.dropped = std::atoll(s.c_str() + d + 10);
    }

    mosquitto* mosq_ = nullptr;
    std::string topic_;
    std::vector<Message> messages_;
    std::atomic<std::size_t> n_{0};
    std::atomic<bool> subscribed_{false};
};

// suffix: appended to the row's name (a variant of the broker).
void mqttRow(Host& host, EmuSession& s, MosquittoBroker& broker, double interval, double seconds,
             const std::string& suffix = {}) {
    Wmv& w = s.w;
    const double oldInterval = w.interval;
    w.interval = interval;
    w.publish = PublishConfig{};
    w.publish.host = "127.0.0.1";
    w.publish.port = broker.port();
    w.publish.every =
        interval > 0 ? PublishConfig::Every::Display : PublishConfig::Every::Measurement;
    std::ostringstream log;
    auto pub = std::make_unique<publish::Publisher>(w, nullptr, log);
    if (!pub->start()) {
        std::fprintf(stderr, "latency: the publisher did not start: %s\n", log.str().c_str());
        w.interval = oldInterval;
        return;
    }
    const std::size_t capacity = static_cast<std::size_t>(seconds * 4000) + 1000;
    MqttSubscriber sub(broker.port(), pub->topic() + "/reading", capacity);
    for (int i = 0; i < 500 && !(pub->connected() && sub.subscribed()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!pub->connected() || !sub.subscribed())
        std::fprintf(stderr, "latency: publisher connected %d, subscriber subscribed %d\n",
                     pub->connected(), sub.subscribed());
    host.attachPublisher(pub.get());
    host.table.clear();
    host.start();
    host.run(0.5);
    host.recording = true;
    const long m0 = host.measured;
    const std::uint64_t published0 = pub->published(), dropped0 = pub->dropped();
    const auto t0 = Clock::now();
    host.run(seconds);
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    host.recording = false;
    const long steps = host.measured - m0;
    const std::uint64_t published = pub->published() - published0;
    const std::uint64_t dropped = pub->dropped() - dropped0;
    host.run(1.0); // messages in flight arrive
    host.stop();
    host.attachPublisher(nullptr);
    pub.reset(); // "offline", disconnected
    w.publish = PublishConfig{};
    w.interval = oldInterval;

    const MeasuredTable& t = host.table;
    std::unordered_map<long long, std::size_t> byTime;
    for (std::size_t i = 0; i < t.size(); ++i)
        byTime[t[i].goodMicros] = i;
    std::vector<double> delays;
    long notGood = 0, outside = 0;
    long long lastDropped = -1;
    bool droppedField = false;
    const std::size_t nm = sub.size();
    for (std::size_t i = 0; i < nm; ++i) {
        const auto& m = sub[i];
        if (m.dropped >= 0) {
            droppedField = true;
            lastDropped = m.dropped;
        }
        if (!m.good) {
            ++notGood;
            continue;
        }
        const auto it = byTime.find(m.micros);
        if (it == byTime.end()) {
            ++outside; // a reading from before or after the row's window
            continue;
        }
        delays.push_back(msBetween(t[it->second].spectrum, m.arrival));
    }
    char ctx[512];
    std::snprintf(ctx, sizeof ctx,
                  "steps_s=%.1f seconds=%.1f interval=%.3f every=%s measured=%ld published=%llu "
                  "received=%zu dropped=%llu dropped_field=%s not_good_msgs=%ld outside=%ld",
                  steps / elapsed, elapsed, interval, interval > 0 ? "display" : "measurement",
                  steps, static_cast<unsigned long long>(published), delays.size(),
                  static_cast<unsigned long long>(dropped),
                  droppedField ? std::to_string(lastDropped).c_str() : "absent", notGood, outside);
    char name[32];
    std::snprintf(name, sizeof name, "mqtt_%g", interval);
    printRow({name + suffix, statsOf(delays), interval > 0 ? 20.0 : 50.0, ctx + readyContext(t)});
}

// ------------------------------------------------------------------ lock ---

// name: the row; setup: settings for this row only (restored after it).
void lockRow(Host& host, EmuSession& s, double seconds, const std::string& name,
             const std::function<void(Wmv&)>& setup = {}) {
    Wmv& w = s.w;
    const bool fitRef = w.FitRef, fit2d = w.Fit2d;
    if (setup) setup(w);
    const bool rowRef = w.FitRef, row2d = w.Fit2d;
    if (!w.pid) {
        std::fprintf(stderr, "latency: no lock controller\n");
        return;
    }
    PID& pid = *w.pid;
    std::vector<double> delays;
    delays.reserve(static_cast<std::size_t>(seconds * 4000) + 1000);
    bool counting = false;
    long outputs = 0;
    double stepMs = 0.0, stepMax = 0.0;
    // The lock's step as attachLock subscribes it, timed.
    const ReadingBus::Id lockStep = host.cycle().bus().subscribe(
        [&](const Reading& r) {
            if (!pid.enabled) return;
            const TimePoint a = Clock::now();
            PIDupdate(w, s.wm, r);
            const TimePoint b = Clock::now();
            // The output command went only for a good reading with the lock on.
            if (!counting || !r.good()) return;
            ++outputs;
            if (delays.size() < delays.capacity())
                delays.push_back(msBetween(host.cycle().spectrumTime(), b));
            stepMs += msBetween(a, b);
            stepMax = std::max(stepMax, msBetween(a, b));
        },
        ReadingBus::Thread::measurement);
    host.start();
    host.run(1.0); // a reading to lock to
    // Gains for the emulator's 2 pm/V in vacuum nm, as bench/lock sets them.
    pid.gain = 3000.0;
    pid.kp = 0.02;
    pid.ki = 1.0;
    pid.kd = 0.0;
    pid.setpoint = w.wavelength > 0 ? lockFromRaw(w.wavelength, airOf(w)) : 0.0;
    pid.clear();
    pid.enabled = true;
    host.run(1.0);
    const long m0 = host.measured;
    host.table.clear();
    host.recording = true;
    counting = true;
    const auto t0 = Clock::now();
    host.run(seconds);
    counting = false;
    host.recording = false;
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const long steps = host.measured - m0;
    pid.enabled = false;
    host.stop();
    host.cycle().bus().unsubscribe(lockStep);
    w.FitRef = fitRef;
    w.Fit2d = fit2d;
    char ctx[256];
    std::snprintf(ctx, sizeof ctx,
                  "steps_s=%.1f seconds=%.1f outputs=%ld pidupdate_mean_ms=%.3f "
                  "pidupdate_max_ms=%.3f interval=%.3f reference=%d two_d=%d",
                  steps / elapsed, elapsed, outputs, outputs ? stepMs / outputs : 0.0, stepMax,
                  w.interval, rowRef, row2d);
    printRow({name, statsOf(delays), 2.0, ctx + readyContext(host.table)});
}

// ------------------------------------------------------------- admission ---

// One round: `clients` threads released together; each connects, sends
// "wave" and reads its first reply. Admission times (ms) appended to out.
// Also the part spent in connect() itself (the kernel's handshake).
void admissionRound(Host& host, int port, int clients, int seed, std::vector<double>& out,
                    std::vector<double>& connectOut, int& failures) {
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    int ready = 0;
    std::atomic<int> finished{0};
    std::vector<double> times(static_cast<std::size_t>(clients), -1.0);
    std::vector<double> connects(static_cast<std::size_t>(clients), -1.0);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(m);
                ++ready;
                cv.notify_all();
                cv.wait(lock, [&] { return go; });
            }
            const TimePoint a = Clock::now();
            const int fd = connectTo(port, 10.0);
            if (fd >= 0) {
                connects[static_cast<std::size_t>(i)] = msBetween(a, Clock::now());
                std::string reply, pending;
                if (ask(fd, "wave\n", reply, pending))
                    times[static_cast<std::size_t>(i)] = msBetween(a, Clock::now());
                ::close(fd);
            }
            ++finished;
        });
    // Released at a moment of the loop's cycle that is not tied to its steps
    // (a burst of clients arrives whenever it arrives).
    std::thread releaser([&] {
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return ready == clients; });
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20000 + (seed * 7919) % 10000));
        {
            std::lock_guard<std::mutex> lock(m);
            go = true;
        }
        cv.notify_all();
    });
    host.run(30.0, [&] { return finished.load() == clients; });
    releaser.join();
    for (auto& t : threads)
        t.join();
    for (double t : times) {
        if (t < 0)
            ++failures;
        else
            out.push_back(t);
    }
    for (double t : connects)
        if (t >= 0) connectOut.push_back(t);
}

void admissionRows(Host& host, EmuSession& s, int rounds10, int rounds100) {
    Wmv& w = s.w;
    std::ostringstream log;
    std::unique_ptr<WmServer> server = startRowServer(host, s, log);
    if (!server) return;
    host.start();
    host.run(0.5);
    for (const auto& [clients, rounds] : {std::pair<int, int>{10, rounds10}, {100, rounds100}}) {
        std::vector<double> times, connects;
        int failures = 0;
        const long m0 = host.measured;
        const auto t0 = Clock::now();
        for (int r = 0; r < rounds && !gSignalled; ++r) {
            admissionRound(host, w.server_port, clients, r + 1, times, connects, failures);
            host.run(0.2); // the closed connections leave
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        char ctx[256];
        const Stats c = statsOf(connects);
        std::snprintf(ctx, sizeof ctx,
                      "steps_s=%.1f seconds=%.1f clients=%d rounds=%d failures=%d "
                      "connect_p50=%.3f connect_p99=%.3f connect_max=%.3f",
                      (host.measured - m0) / elapsed, elapsed, clients, rounds, failures, c.p50,
                      c.p99, c.max);
        printRow({"admit_" + std::to_string(clients), statsOf(times), 20.0, ctx});
    }
    host.stop();
    host.server = nullptr;
    server.reset();
    w.wms = nullptr;
}

// ------------------------------------------------------------------- web ---

// The web server on, one plain HTTP client reading /api/events: arrival of
// each reading event - spectrumTime of the reading its "time" names. The
// page's feed coalesces readings by design.
void webRow(Host& host, EmuSession& s, double seconds) {
    Wmv& w = s.w;
    w.web = WebConfig{};
    w.web.port = freePort();
    std::ostringstream out, err;
    bool failed = false;
    std::unique_ptr<web::WebService> service =
        web::startWebService(w, host.cycle(), out, err, &failed);
    if (!service) {
        std::fprintf(stderr, "latency: the web server did not start: %s\n", err.str().c_str());
        w.web = WebConfig{};
        return;
    }
    struct Event {
        TimePoint arrival;
        long long micros;
    };
    std::vector<Event> events;
    events.reserve(static_cast<std::size_t>(seconds * 200) + 1000);
    std::atomic<bool> counting{false}, stop{false};
    std::atomic<int> failures{0};
    const int port = w.web.port;
    host.table.clear();
    host.start();
    host.run(0.3); // a first snapshot to serve
    std::thread client([&] {
        const int fd = connectTo(port, 5.0);
        if (fd < 0) {
            ++failures;
            return;
        }
        const std::string req = "GET /api/events HTTP/1.1\r\nHost: bench\r\n\r\n";
        (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        std::string buf;
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char b[65536];
            const ssize_t n = ::recv(fd, b, sizeof b, 0);
            if (n <= 0) {
                ++failures;
                break;
            }
            const TimePoint now = Clock::now();
            buf.append(b, static_cast<std::size_t>(n));
            for (auto e = buf.find("\n\n"); e != std::string::npos; e = buf.find("\n\n")) {
                if (counting && buf.compare(0, 14, "event: reading") == 0 &&
                    events.size() < events.capacity())
                    events.push_back({now, messageMicros(buf.data(), e)});
                buf.erase(0, e + 2);
            }
        }
        ::close(fd);
    });
    host.run(0.5);
    host.recording = true;
    counting = true;
    const long m0 = host.measured;
    const auto t0 = Clock::now();
    host.run(seconds);
    counting = false;
    host.recording = false;
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const long steps = host.measured - m0;
    stop = true;
    client.join();
    host.stop();
    service.reset();
    w.web = WebConfig{};

    const MeasuredTable& t = host.table;
    std::unordered_map<long long, std::size_t> byTime;
    for (std::size_t i = 0; i < t.size(); ++i)
        byTime[t[i].goodMicros] = i;
    std::vector<double> delays;
    long outside = 0;
    for (const Event& e : events) {
        const auto it = byTime.find(e.micros);
        if (it == byTime.end()) {
            ++outside; // not good, or a reading from before the row
            continue;
        }
        delays.push_back(msBetween(t[it->second].spectrum, e.arrival));
    }
    char ctx[256];
    std::snprintf(ctx, sizeof ctx,
                  "steps_s=%.1f seconds=%.1f events=%zu events_s=%.1f outside=%ld failures=%d "
                  "interval=%.3f",
                  steps / elapsed, elapsed, events.size(), events.size() / elapsed, outside,
                  failures.load(), w.interval);
    printRow({"web", statsOf(delays), NAN, ctx + readyContext(t)});
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double seconds = 10.0;
    bool quick = false;
    std::string only; // --only=server,stall,mqtt,lock,admit,web: these groups of rows
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strncmp(argv[i], "--only=", 7) == 0)
            only = argv[i] + 7;
        else
            seconds = std::max(0.5, std::atof(argv[i]));
    }
    if (quick) seconds = std::min(seconds, 2.0);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    EmuSessionOptions opt;
    opt.emulatorArgs =
        QStringList{"--timing", "real"}; // the instrument's own timing (orvemu's default)
    EmuSession s(opt);
    if (!s.ready()) {
        std::fprintf(stderr, "latency: orvemu session did not start\n");
        return 1;
    }
    MosquittoBroker broker;
    if (!broker.running()) std::fprintf(stderr, "latency: mosquitto did not start\n");

    std::printf("latency from the measurement (spectrum in memory, steady_clock), orvemu real "
                "timing, 2-D %s, %.1f s per row\n",
                s.w.Fit2d ? "on" : "off", seconds);
    std::fflush(stdout);
    const std::size_t capacity = static_cast<std::size_t>(seconds * 4000) + 1000;
    int status = 0;
    try {
        Host host(s, capacity);
        host.start();
        host.run(2.0); // reference queue and exposure settled
        host.stop();
        auto rowOk = [&](const char* group) {
            return !gSignalled && (only.empty() || only.find(group) != std::string::npos);
        };
        if (rowOk("server")) serverRow(host, s, 1, seconds);
        if (rowOk("server")) serverRow(host, s, 10, seconds);
        if (rowOk("stall")) stallRow(host, s, 10, quick ? 2.5 : 4.0);
        if (broker.running()) {
            // Five readings a second at most: twice the time for a few more.
            if (rowOk("mqtt")) mqttRow(host, s, broker, 0.2, 2 * seconds);
            if (rowOk("mqtt")) mqttRow(host, s, broker, 0.0, seconds);
        }
        // Where the MQTT delay goes: the same at every measurement with a
        // broker that sends without waiting to fill a segment (Nagle's
        // algorithm off on its sockets; mosquitto's default leaves it on).
        if (rowOk("mqtt")) {
            MosquittoBroker nodelay(std::nullopt, 0, {"set_tcp_nodelay true"});
            if (nodelay.running())
                mqttRow(host, s, nodelay, 0.0, std::max(1.0, seconds / 2), "_broker_nodelay");
        }
        if (rowOk("lock")) lockRow(host, s, seconds, "lock");
        // Where the lock's time goes: the same without the reference laser's
        // exposure in the step, and without the 2-D fit's image patches too.
        if (rowOk("lock"))
            lockRow(host, s, std::max(1.0, seconds / 2), "lock_noref",
                    [](Wmv& w) { w.FitRef = false; });
        if (rowOk("lock"))
            lockRow(host, s, std::max(1.0, seconds / 2), "lock_noref_1d", [](Wmv& w) {
                w.FitRef = false;
                w.Fit2d = false;
            });
        if (rowOk("admit")) admissionRows(host, s, quick ? 2 : 10, quick ? 1 : 5);
        if (rowOk("web")) webRow(host, s, seconds);
        if (gSignalled) status = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "latency: %s\n", e.what());
        status = 1;
    }
    broker.stop();
    std::printf("RESULT latency rows=%zu seconds=%.1f\n", gRows.size(), seconds);
    return status;
}
