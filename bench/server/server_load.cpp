// Measurement server under load: ten clients, each sending 1,000 requests
// (wave, last and peak in turn, one request and then its reply) to the
// program's server while the measurement cycle runs against orvemu (--timing
// none, display interval 0.1 s). Every reply is checked: wave and last carry
// the laser's wavelength (within 5 pm of the emulator's truth), peak a column
// of the row. Reported: replies wrong or missing, the measurement rate
// without clients and under load (steps per second, and the drop), the
// latency of the requests and the time each client took (no client starved:
// the slowest against the fastest).
//
//   server_load [clients=10] [requests=1000] [baseline_s=5]
#include "analysis/units.h"
#include "core/initwmv.h"
#include "core/wmv.h"
#include "device/wavemeter.h"
#include "mainwindow/widgethandlers.h"
#include "measure/cycle.h"
#include "measureui/wmwidget.h"
#include "server/wmserver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Binding to port 0 lets the kernel pick an unused loopback port, and getsockname reads back which
// one it was. The socket is closed again before the return so that orvemu or the measurement
// server can bind that number itself; nothing reserves it in between.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// A blocking client: one request, then its one reply line (10 s at most).
class Client {
public:
    // Meant for one call per object: the descriptor is kept even when connect fails, and the
    // destructor closes it.
    bool open(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The receive timeout applies to each recv call, so a silent server ends a wait after 10 s
        // instead of hanging the client's thread.
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Returns the reply with its closing newline. An empty string stands for every failure: send
    // refused, timeout, or connection closed before the line was complete.
    std::string ask(const std::string& request) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the whole benchmark.
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return {};
        std::string reply;
        char c;
        while (reply.empty() || reply.back() != '\n') {
            // Reading single bytes never takes anything beyond the newline, so no buffer has to be
            // carried over to the next request.
            if (::recv(fd_, &c, 1, 0) != 1) return {};
            reply += c;
        }
        return reply;
    }

private:
    int fd_ = -1;
};

// Each client thread fills its own element, and main reads it only after the join, so no lock is
// needed. latencyMs gets one entry per request attempted, the failed one included.
struct ClientResult {
    int wrong = 0;
    int missing = 0;
    double seconds = 0;
    std::vector<double> latencyMs;
    std::string firstWrong;
};

bool goodReply(const std::string& req, const std::string& reply, double laser, int ncols) {
    if (req == "peak\n") {
        int idx = -1;
        long value = -1;
        return std::sscanf(reply.c_str(), "OK: %d\t%ld", &idx, &value) == 2 && idx >= 0 &&
               idx < ncols && value >= 0 && value <= 4095;
    }
    int h, m, s, tenths;
    double v;
    return std::sscanf(reply.c_str(), "OK: %d:%d:%d.%d %lf", &h, &m, &s, &tenths, &v) == 5 &&
           std::abs(v - laser) < 0.005;
}

void runClient(int port, int requests, double laser, int ncols, ClientResult& r) {
    Client c;
    const auto t0 = Clock::now();
    if (!c.open(port)) {
        r.missing = requests;
        return;
    }
    const char* kinds[] = {"wave\n", "last\n", "peak\n"};
    // The three kinds rotate by index: 1000 requests make 334 wave, 333 last and 333 peak.
    for (int i = 0; i < requests; ++i) {
        const std::string req = kinds[i % 3];
        const auto a = Clock::now();
        const std::string reply = c.ask(req);
        // Recorded before the reply is judged, because the count of missing replies below relies
        // on one entry per attempt.
        r.latencyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        if (reply.empty()) {
            ++r.missing;
            break; // a client without its reply is stuck: the rest count as missing
        }
        if (!goodReply(req, reply, laser, ncols)) {
            // Only the first wrong reply is kept as a sample; the later ones are just counted.
            if (r.wrong++ == 0) r.firstWrong = req + " -> " + reply;
        }
    }
    // Adds the requests never attempted. If the tenth of 1000 fails, missing is already 1 and
    // latencyMs holds 10 entries, so 990 are added: 991 missing, 9 answered.
    r.missing += requests - static_cast<int>(r.latencyMs.size());
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
}

// Takes the sorted value at the truncated index p * (n - 1): for 10,000 latencies, p = 0.99 gives
// index 9899 and p = 1.0 the maximum. The vector is passed by value, so sorting leaves the
// caller's order alone.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * (v.size() - 1))];
}

} // namespace

int main(int argc, char** argv) {
    const int clients = argc > 1 ? std::atoi(argv[1]) : 10;
    const int requests = argc > 2 ? std::atoi(argv[2]) : 1000;
    const double baselineS = argc > 3 ? std::atof(argv[3]) : 5.0;
    // Must be set before QApplication is constructed, which is when Qt loads its platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const int emuPort = freePort();
    QProcess emu;
    emu.start(QStringLiteral(VEK_BIN_DIR "/orvemu"),
              {"--host", "127.0.0.1", "--port", QString::number(emuPort), "--print-port",
               "--timing", "none", "--seed", "3"});
    // The emulator's first output is the sign that it is up; that line is then read and thrown
    // away, as the port is already known.
    if (!emu.waitForStarted(10000) || !emu.waitForReadyRead(20000)) {
        std::fprintf(stderr, "orvemu did not start\n");
        return 1;
    }
    emu.readLine();

    Wmv w;
    Wavemeter wm(w);
    w.ip = "127.0.0.1";
    w.port = emuPort;
    w.FitRef = true;
    w.Fit2d = true;
    wm.connect(*w.ip, w.port);
    w.wmversion = wm.getwmv();
    wm.camfov(w.row);
    wm.camgain(0, 0, 8);
    // The averages start at the first reading instead of at whatever value they held before.
    if (auto t = wm.temperature(1)) w.temp1avg = w.t1longav = w.temp1 = *t;
    wm.geteeprom(false);
    wm.camfov(w.row);
    initwmv(w);
    wm.camtime(w.shutter, w.ncols);
    auto sp = wm.spectrum(w.row);
    w.x = sp.x;
    w.y = sp.y;
    if (auto p = wm.pressure()) w.press = *p;
    w.interval = 0.1;
    w.units = kUnitVac;

    // The laser's vacuum wavelength from the emulator's truth.
    Client ctl;
    if (!ctl.open(emuPort)) return 1;
    // A failed request gives an empty string, which atof turns into 0, and then no real wavelength
    // would match.
    const double laser = std::atof(ctl.ask("emu,truth\n").c_str());

    w.server_address = "127.0.0.1";
    // Chosen while the emulator already holds its own port, so the kernel does not hand out the
    // same number twice.
    w.server_port = freePort();
    long steps = 0;
    WmWidget widget(w, wm);
    std::unique_ptr<WmServer> wms = startServer(w, wmserver::makeWidgetHandlers(w));
    if (!wms) return 1;
    // The lambda refers to wms itself, so the server object has to exist for as long as the widget
    // can poll.
    widget.setServerPoll([&wms] { wms->runQueued(); });
    wms->start();
    widget.createPlot();
    widget.resize(1000, 700);
    widget.show();
    w.timeseries = true; // counts the measurements through the time-series hook
    widget.cycle().hooks().addPoint = [&steps](double, double) { ++steps; };
    widget.StartStop();

    // Without clients.
    QElapsedTimer clock;
    steps = 0;
    clock.start();
    QTimer::singleShot(static_cast<int>(baselineS * 1000), &app, &QApplication::quit);
    app.exec();
    // Divides by the measured time, not by baselineS, since the quit timer may fire late.
    const double baseRate = steps / (clock.nsecsElapsed() * 1e-9);

    // Under load.
    const int ncols = static_cast<int>(w.y.size());
    // Sized before the threads start: they hold references to the elements, which a later resize
    // would invalidate.
    std::vector<ClientResult> results(static_cast<std::size_t>(clients));
    // Incremented by the client threads and read by the timer on the main thread, hence atomic.
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    steps = 0;
    clock.restart();
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            runClient(w.server_port, requests, laser, ncols, results[static_cast<std::size_t>(i)]);
            ++done;
        });
    // The main thread has to stay in the event loop while the clients run, because the widget's
    // measurement depends on it; joining the threads here would stall it. The timer looks every 20
    // ms whether all clients have finished, so loadS can run over by about that much.
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &app, [&] {
        if (done == clients) app.quit();
    });
    check.start(20);
    app.exec();
    const double loadS = clock.nsecsElapsed() * 1e-9;
    const double loadRate = steps / loadS;
    for (auto& t : threads)
        t.join();
    widget.StartStop();
    w.timeseries = false;

    int wrong = 0, missing = 0;
    std::vector<double> all;
    double slowest = 0, fastest = 1e300;
    for (const ClientResult& r : results) {
        wrong += r.wrong;
        missing += r.missing;
        all.insert(all.end(), r.latencyMs.begin(), r.latencyMs.end());
        slowest = std::max(slowest, r.seconds);
        fastest = std::min(fastest, r.seconds);
        if (!r.firstWrong.empty()) std::printf("wrong reply: %s", r.firstWrong.c_str());
    }
    // A base rate of 200 and 150 under load give a drop of 25 %; a negative figure means the cycle
    // ran faster under load.
    const double drop = baseRate > 0 ? 100.0 * (1.0 - loadRate / baseRate) : 0.0;
    std::printf("clients %d x %d requests (wave, last, peak) in %.1f s\n", clients, requests,
                loadS);
    std::printf("replies wrong %d, missing %d\n", wrong, missing);
    std::printf("measurement rate: %.1f steps/s without clients, %.1f under load (drop %.1f %%)\n",
                baseRate, loadRate, drop);
    std::printf("latency ms: median %.2f, 99th percentile %.2f, max %.2f\n", percentile(all, 0.5),
                percentile(all, 0.99), percentile(all, 1.0));
    std::printf("time per client: fastest %.2f s, slowest %.2f s\n", fastest, slowest);
    std::printf("RESULT server_load clients=%d requests=%d wrong=%d missing=%d base_rate=%.1f "
                "load_rate=%.1f rate_drop_pct=%.1f lat_median_ms=%.2f lat_p99_ms=%.2f "
                "lat_max_ms=%.2f client_fastest_s=%.2f client_slowest_s=%.2f\n",
                clients, requests, wrong, missing, baseRate, loadRate, drop, percentile(all, 0.5),
                percentile(all, 0.99), percentile(all, 1.0), fastest, slowest);
    wms->stop(); // its thread reads the widget's bus
    emu.terminate();
    emu.waitForFinished(5000);
    // Only wrong or missing replies fail the run; the rate drop and the latencies are reported
    // without a limit.
    return wrong == 0 && missing == 0 ? 0 : 1;
}
