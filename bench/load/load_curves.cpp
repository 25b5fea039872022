// Cost as the work grows: the rate of the headless service's measurement
// (MeasureService and its MeasureLoop on this event loop, the server on its
// own thread handing steering requests to the loop, as the headless host
// runs it) against orvemu --timing none,
// against
//   a. the number of server clients (0, 1, 2, 5, 10, 20, 50), each on its own
//      thread sending "wave" as soon as its previous reply arrived;
//   b. the number of MQTT subscribers on <topic>/reading (0, 1, 2, 5, 10, 20
//      mosquitto_sub processes on Debian's mosquitto) with the publisher on
//      at every measurement; the reference is publishing off;
//   c. recording off and on (a record file in a temporary folder).
// Every point is a ratio to its reference (no clients, publishing off,
// recording off) taken in alternating rounds (reference first in odd rounds,
// point first in even ones): the median of the rounds' ratios with their
// range. Each run has a warm-up (clients connected and answered once,
// publisher connected, subscribers receiving) before its timed window.
//
//   load_curves [seconds=1.5] [--rounds=N (5)] [--quick] [--only=server|mqtt|record]
//
// Output: one "point <curve>=<x> rate=... ref=... ratio=... min=... max=..."
// line per point, then "RESULT load_curves ...". Targets, with 50 polling
// clients: the rate >= 0.9 of the rate without, and the measurement thread's
// CPU time per step within 10 % of its cost without them.
#include "support/emu_session.h"
#include "support/free_port.h"
#include "support/mosquitto_broker.h"

#include "core/publishconfig.h"
#include "core/wmv.h"
#include "core/wmvreading.h"
#include "measure/measureservice.h"
#include "publish/publisher.h"
#include "server/cyclehandlers.h"
#include "server/wmserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// CPU time of the calling thread (the measurement's), seconds.
double threadCpu() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

// Runs the event loop until done() holds (checked every 10 ms) or maxS passed.
void spinUntil(double maxS, const std::function<bool()>& done) {
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if ((done && done()) || t.nsecsElapsed() >= maxS * 1e9) loop.quit();
    });
    check.start(10);
    loop.exec();
}

// Runs the event loop for exactly `seconds` (one timer, nothing else added).
void spinFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Server clients: each a thread with one connection, sending "wave" as soon
// as the previous reply arrived, until told to stop.
class ClientPool {
public:
    ClientPool(int n, int port) : replies_(static_cast<std::size_t>(n)) {
        for (auto& r : replies_)
            r.store(0);
        for (int i = 0; i < n; ++i)
            threads_.emplace_back([this, i, port] { run(static_cast<std::size_t>(i), port); });
    }
    ~ClientPool() {
        stop();
        for (auto& t : threads_)
            t.join();
    }
    void stop() { stop_ = true; }
    bool allAnswered() const {
        for (const auto& r : replies_)
            if (r.load() == 0) return false;
        return true;
    }
    bool allEnded() const { return ended_.load() == static_cast<int>(threads_.size()); }
    long replies() const {
        long sum = 0;
        for (const auto& r : replies_)
            sum += r.load();
        return sum;
    }
    long bad() const { return bad_.load(); }
    long failed() const { return failed_.load(); }
    std::string firstBad() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return firstBad_;
    }

private:
    void run(std::size_t i, int port) {
        struct Ended {
            std::atomic<int>& n;
            ~Ended() { ++n; }
        } ended{ended_};
        const int fd = connectLoopback(port);
        if (fd < 0) {
            ++failed_;
            return;
        }
        timeval tv{0, 100000}; // wake up to see the stop flag
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string buf;
        char chunk[512];
        while (!stop_) {
            if (::send(fd, "wave\n", 5, MSG_NOSIGNAL) != 5) {
                ++failed_;
                break;
            }
            bool got = false;
            while (!stop_ && !got) {
                const ssize_t k = ::recv(fd, chunk, sizeof chunk, 0);
                if (k > 0) {
                    buf.append(chunk, static_cast<std::size_t>(k));
                    const std::size_t nl = buf.find('\n');
                    if (nl != std::string::npos) {
                        if (buf.compare(0, 3, "OK:") != 0 && bad_++ == 0) {
                            std::lock_guard<std::mutex> lock(mutex_);
                            firstBad_ = buf.substr(0, nl);
                        }
                        buf.erase(0, nl + 1);
                        got = true;
                    }
                } else if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    ++failed_;
                    ::close(fd);
                    return;
                }
            }
            if (got) ++replies_[i];
        }
        ::close(fd);
    }
    std::vector<std::atomic<long>> replies_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<int> ended_{0};
    std::atomic<long> bad_{0};
    std::atomic<long> failed_{0};
    mutable std::mutex mutex_;
    std::string firstBad_;
};

// mosquitto_sub processes on one topic, each printing into its own file.
class Subscribers {
public:
    Subscribers(int n, int port, const std::string& topic) {
        for (int i = 0; i < n; ++i) {
            files_.push_back(dir_.filePath(QString("sub%1.txt").arg(i)).toStdString());
            pids_.push_back(spawnProgram(
                {"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", topic},
                files_.back()));
        }
    }
    ~Subscribers() {
        for (pid_t pid : pids_)
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                waitExit(pid, std::chrono::seconds(5));
            }
    }
    bool started() const {
        return std::all_of(pids_.begin(), pids_.end(), [](pid_t p) { return p > 0; });
    }
    // Every subscriber has received something.
    bool receiving() const {
        for (const std::string& f : files_) {
            std::ifstream in(f, std::ios::ate);
            if (!in || in.tellg() <= 0) return false;
        }
        return true;
    }
    // Lines received by each (for the report: fewest and most).
    std::vector<long> lines() const {
        std::vector<long> n;
        for (const std::string& f : files_) {
            std::ifstream in(f);
            long k = 0;
            std::string line;
            while (std::getline(in, line))
                ++k;
            n.push_back(k);
        }
        return n;
    }

private:
    QTemporaryDir dir_;
    std::vector<std::string> files_;
    std::vector<pid_t> pids_;
};

struct Setup {
    int clients = 0;                   // server clients polling "wave"
    bool publish = false;              // publisher at every measurement
    const Subscribers* subs = nullptr; // must be receiving before the window starts
    bool record = false;               // record file open
};

struct Run {
    double rate = 0.0;  // steps/s
    double cpuUs = 0.0; // the measurement thread's CPU time per step, us
    long replies = 0;   // server replies in the window
    long bad = 0;       // replies that were not "OK: ..."
    long failed = 0;    // clients whose connection failed
    std::uint64_t published = 0, dropped = 0;
    bool warm = true; // the warm-up's condition was met
    bool good = true; // the reading was good at the window's end
};

// One measurement service running through all the runs of a curve (the
// cycle in its steady state, as a service that runs for days); each run adds
// its load, waits for the warm-up, counts the steps of its window and takes
// the load away again.
class Bench {
public:
    Bench(EmuSession& s, MosquittoBroker* broker, WmServer* server, QString recordPath)
        : s_(s), broker_(broker), server_(server), recordPath_(std::move(recordPath)),
          service_(s.w, s.wm) {
        Wmv& w = s_.w;
        if (server_) {
            server_->setHandlers(wmserver::makeCycleHandlers(w, s_.wm, service_.cycle()));
            WmServer* srv = server_;
            service_.loop().serverPoll = [srv] { srv->runQueued(); };
            srv->start();
        }
        service_.loop().addPoll([this] {
            if (pub_) pub_->poll();
        });
        service_.loop().addPoll([this] {
            if (counting_ && s_.w.acquire) ++ticks_;
        });
        service_.cycle().StartStop();
        service_.loop().start();
        // The cycle settles (reference found, a good reading) before any run.
        spinUntil(20.0, [&] { return readingOf(w).good(); });
    }
    ~Bench() {
        service_.loop().stop();
        if (s_.w.acquire) service_.cycle().StartStop();
        if (server_) {
            server_->stop(); // its thread reads this service's bus
            server_->setHandlers(nullptr);
        }
    }

    Run run(const Setup& setup, double seconds) {
        Wmv& w = s_.w;
        std::ostringstream log;
        if (setup.publish && broker_) {
            w.publish = PublishConfig{};
            w.publish.host = "127.0.0.1";
            w.publish.port = broker_->port();
            w.publish.every = PublishConfig::Every::Measurement;
            pub_ = std::make_unique<publish::Publisher>(w, nullptr, log);
            if (!pub_->start()) std::cerr << log.str();
            pub_->attach(service_.cycle().bus());
        }
        if (setup.record && !service_.recorder().open(recordPath_))
            std::cerr << "load_curves: the record file did not open\n";
        std::unique_ptr<ClientPool> clients;
        if (setup.clients > 0 && server_)
            clients = std::make_unique<ClientPool>(setup.clients, w.server_port);
        Run r;
        // Warm-up: at least 0.3 s, until everyone is at work and the reading
        // is good (15 s at most).
        QElapsedTimer warm;
        warm.start();
        auto ready = [&] {
            return (!clients || clients->allAnswered()) && (!pub_ || pub_->connected()) &&
                   (!setup.subs || setup.subs->receiving()) && readingOf(w).good();
        };
        spinUntil(15.0, [&] { return warm.nsecsElapsed() > 300000000 && ready(); });
        r.warm = ready();

        const long replies0 = clients ? clients->replies() : 0;
        const long bad0 = clients ? clients->bad() : 0;
        const std::uint64_t published0 = pub_ ? pub_->published() : 0;
        const std::uint64_t dropped0 = pub_ ? pub_->dropped() : 0;
        ticks_ = 0;
        counting_ = true;
        QElapsedTimer t;
        t.start();
        const double cpu0 = threadCpu();
        spinFor(seconds);
        const double cpu = threadCpu() - cpu0;
        const double elapsed = t.nsecsElapsed() * 1e-9;
        counting_ = false;
        r.rate = ticks_ / elapsed;
        r.cpuUs = ticks_ > 0 ? cpu / ticks_ * 1e6 : 0.0;
        r.good = readingOf(w).good();
        if (clients) {
            r.replies = clients->replies() - replies0;
            r.bad = clients->bad() - bad0;
            if (r.bad) std::fprintf(stderr, "a reply not OK: %s\n", clients->firstBad().c_str());
            clients->stop();
            // The loop keeps serving until every client has seen its stop.
            spinUntil(5.0, [&] { return clients->allEnded(); });
            r.failed = clients->failed();
            clients.reset();
            spinFor(0.05); // the server sees the connections closed
        }
        if (pub_) {
            r.published = pub_->published() - published0;
            r.dropped = pub_->dropped() - dropped0;
            pub_->finish();
            pub_.reset();
            w.publish = PublishConfig{};
        }
        if (setup.record) service_.recorder().close();
        return r;
    }

private:
    EmuSession& s_;
    MosquittoBroker* broker_;
    WmServer* server_;
    QString recordPath_;
    MeasureService service_;
    std::unique_ptr<publish::Publisher> pub_;
    long ticks_ = 0;
    bool counting_ = false;
};

struct Point {
    std::vector<double> ref, rate, ratio, refCpu, cpu;
    Run last; // sums of the point's runs
    bool warm = true;
};

// `rounds` alternating rounds of (reference, point); the reference first in
// odd rounds.
Point measurePoint(Bench& b, const Setup& ref, const Setup& point, double seconds, int rounds) {
    Point p;
    for (int i = 0; i < rounds; ++i) {
        Run a, x;
        if (i % 2 == 0) {
            a = b.run(ref, seconds);
            x = b.run(point, seconds);
        } else {
            x = b.run(point, seconds);
            a = b.run(ref, seconds);
        }
        p.ref.push_back(a.rate);
        p.rate.push_back(x.rate);
        p.ratio.push_back(a.rate > 0 ? x.rate / a.rate : 0.0);
        p.refCpu.push_back(a.cpuUs);
        p.cpu.push_back(x.cpuUs);
        p.last.replies += x.replies;
        p.last.bad += x.bad;
        p.last.failed += x.failed;
        p.last.published += x.published;
        p.last.dropped += x.dropped;
        p.warm = p.warm && a.warm && x.warm;
    }
    return p;
}

void printPoint(const char* curve, int x, const Point& p, const std::string& extra) {
    const auto [mn, mx] = std::minmax_element(p.ratio.begin(), p.ratio.end());
    std::printf("point %s=%d rate=%.1f ref=%.1f ratio=%.4f min=%.4f max=%.4f rounds=%zu "
                "cpu_us=%.1f ref_cpu_us=%.1f%s%s\n",
                curve, x, median(p.rate), median(p.ref), median(p.ratio), *mn, *mx, p.ratio.size(),
                median(p.cpu), median(p.refCpu), extra.c_str(), p.warm ? "" : " warm=no");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double seconds = 1.5;
    int rounds = 5;
    std::string only;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strncmp(argv[i], "--only=", 7) == 0)
            only = argv[i] + 7;
        else if (std::atof(argv[i]) > 0)
            seconds = std::atof(argv[i]);
        else {
            std::cerr << "usage: load_curves [seconds=1.5] [--rounds=N] [--quick] "
                         "[--only=server|mqtt|record]\n";
            return 2;
        }
    }
    if (quick) {
        seconds = std::min(seconds, 0.3);
        rounds = std::min(rounds, 3);
    }
    const bool doServer = only.empty() || only == "server";
    const bool doMqtt = only.empty() || only == "mqtt";
    const bool doRecord = only.empty() || only == "record";

    EmuSessionOptions opt;
    opt.scene = quietScene();
    opt.settings = [](Wmv& w) { w.FitRef = true; };
    EmuSession s(opt);
    if (!s.ready()) {
        std::cerr << "load_curves: orvemu session did not start\n";
        return 1;
    }
    Wmv& w = s.w;
    std::printf("measurement: headless service (MeasureService, 1 ms loop), orvemu --timing "
                "none, display interval %.3g s, %s mode; %d rounds of %.2f s per point\n",
                w.interval, w.Fit2d ? "2-D" : "1-D", rounds, seconds);
    std::fflush(stdout);
    QTemporaryDir dir;
    const QString recordPath = QDir(dir.path()).filePath("load.dat");

    std::string summary;
    double ratio50 = 0.0;
    double cpu50 = 0.0; // the measurement thread's CPU per step, 50 clients / none

    // a. Server clients.
    if (doServer) {
        w.server_address = "127.0.0.1";
        w.server_port = freePort();
        std::ostringstream serverLog;
        std::unique_ptr<WmServer> server = startServer(w, nullptr);
        if (!server) {
            std::cerr << "load_curves: the server did not start\n";
            return 1;
        }
        server->setLog(&serverLog);
        server->setMaxClients(200);
        {
            Bench b(s, nullptr, server.get(), recordPath);
            Setup ref;
            for (int n : {0, 1, 2, 5, 10, 20, 50}) {
                Setup point;
                point.clients = n;
                const Point p = measurePoint(b, ref, point, seconds, rounds);
                const double perS = p.last.replies / (seconds * rounds);
                char extra[160];
                std::snprintf(extra, sizeof extra, " replies_s=%.0f bad=%ld failed=%ld", perS,
                              p.last.bad, p.last.failed);
                printPoint("server_clients", n, p, extra);
                if (n == 50) {
                    ratio50 = median(p.ratio);
                    cpu50 = median(p.refCpu) > 0 ? median(p.cpu) / median(p.refCpu) : 0.0;
                }
            }
        } // the service ends before the server
        server.reset();
        w.wms = nullptr;
        w.server_port = 0;
        char buf[128];
        std::snprintf(buf, sizeof buf,
                      " ratio_50_clients=%.4f ratio_bound=0.9 cpu_per_step_ratio_50_clients=%.4f "
                      "cpu_ratio_bound=1.1",
                      ratio50, cpu50);
        summary += buf;
    }

    // b. MQTT subscribers.
    if (doMqtt) {
        MosquittoBroker broker;
        if (!broker.running()) {
            std::cerr << "load_curves: mosquitto did not start (Debian package mosquitto)\n";
            return 1;
        }
        PublishConfig c;
        c.host = "127.0.0.1";
        const std::string topic = publishTopic(c, w.serial) + "/reading";
        Bench b(s, &broker, nullptr, recordPath);
        Setup ref;
        double ratio20 = 0.0;
        for (int n : {0, 1, 2, 5, 10, 20}) {
            Subscribers subs(n, broker.port(), topic);
            if (!subs.started()) {
                std::cerr << "load_curves: mosquitto_sub did not start (Debian package "
                             "mosquitto-clients)\n";
                return 1;
            }
            Setup point;
            point.publish = true;
            point.subs = &subs;
            const Point p = measurePoint(b, ref, point, seconds, rounds);
            // Give the last messages time to arrive before counting.
            spinFor(0.3);
            const std::vector<long> got = subs.lines();
            const long fewest = got.empty() ? 0 : *std::min_element(got.begin(), got.end());
            char extra[200];
            std::snprintf(extra, sizeof extra,
                          " published=%llu dropped=%llu published_s=%.0f received_min=%ld", //
                          static_cast<unsigned long long>(p.last.published),
                          static_cast<unsigned long long>(p.last.dropped),
                          p.last.published / (seconds * rounds), fewest);
            printPoint("mqtt_subscribers", n, p, extra);
            if (n == 20) ratio20 = median(p.ratio);
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, " ratio_20_subscribers=%.4f", ratio20);
        summary += buf;
    }

    // c. Recording.
    if (doRecord) {
        Bench b(s, nullptr, nullptr, recordPath);
        Setup ref, point;
        point.record = true;
        const Point p = measurePoint(b, ref, point, seconds, rounds);
        char extra[80];
        std::snprintf(extra, sizeof extra, " record_kb=%.0f",
                      QFileInfo(recordPath).size() / 1024.0);
        printPoint("recording", 1, p, extra);
        char buf[64];
        std::snprintf(buf, sizeof buf, " ratio_recording=%.4f", median(p.ratio));
        summary += buf;
    }

    std::printf("RESULT load_curves seconds=%.2f rounds=%d interval=%.3g%s\n", seconds, rounds,
                w.interval, summary.c_str());
    return 0;
}
