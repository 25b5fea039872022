// The web server on a loopback port, fed by hand through its WebFeed: what
// each endpoint answers, what it refuses, and that idle connections and event
// streams do not starve a request for the reading.
#include "core/wmv.h"
#include "core/wmvair.h"
#include "core/wmvreading.h"
#include "support/free_port.h"
#include "web/feed.h"
#include "web/webserver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reads until the peer closes, `until` appears, or the time is up.
std::string readSome(int fd, double seconds, const std::string& until = "") {
    // The whole accumulated text is searched for `until`, so a marker split across two reads is
    // still found. The result may run on past the marker, because each read is kept complete.
    std::string out;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        // Waiting in slices of 50 ms lets the loop check the deadline even when the peer sends
        // nothing.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[65536];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (!until.empty() && out.find(until) != std::string::npos) break;
    }
    return out;
}

// A status of 0 means that the connection failed or that no HTTP status line came back.
struct Response {
    int status = 0;
    std::string headers, body;
};

// Sends one request on its own connection. The target goes out byte for byte, so callers must
// percent-encode spaces themselves, and paths such as `/../` reach the server unnormalised.
Response get(int port, const std::string& target, const std::string& method = "GET") {
    Response r;
    const int fd = connectLoopback(port);
    if (fd < 0) return r;
    const std::string req =
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)!::write(fd, req.data(), req.size());
    // The request asks for `Connection: close`, so the read normally ends when the server hangs
    // up. Without that header a connection kept open would cost the full 10 s.
    const std::string all = readSome(fd, 10.0);
    ::close(fd);
    std::smatch m;
    if (std::regex_search(all, m, std::regex(R"(^HTTP/1\.[01] (\d{3}))")))
        r.status = std::stoi(m[1]);
    const auto split = all.find("\r\n\r\n");
    // With no blank line in the answer, `split` is npos: all of the text counts as headers and the
    // body stays empty. Otherwise the body starts after the four characters of the separator.
    r.headers = all.substr(0, split);
    if (split != std::string::npos) r.body = all.substr(split + 4);
    return r;
}

// Each test starts with a running server and one good reading and spectrum already published. The
// order of the members matters: `feed` is built from `wmv` and `server` from `feed`, and
// destruction runs the other way, so the server goes first.
class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        wmv.serial = "W2001101140601";
        wmv.wavelength = 780.0;
        wmv.looptime = 1000.0;
        wmv.last_good_time = 1000.0;
        wmv.reading_reason = ReadingReason::good;
        wmv.x = {779.9, 780.0, 780.1};
        wmv.y = {170, 4000, 170};
        // The bus clock follows the simulated time in nanoseconds: a `looptime` of 1000.25 s gives
        // 1000250000000. It moves only when a test calls `step`.
        bus.setClocks([this] { return std::llround(wmv.looptime * 1e9); }, nullptr);
        // The feed must be attached before the first `step`, or it would miss that reading and
        // spectrum.
        feed.attach(bus);
        port = freePort();
        std::string why;
        // A failure here skips the test body, but GoogleTest still calls `TearDown`, so `stop`
        // also runs after a failed start.
        ASSERT_TRUE(server.start("127.0.0.1", port, &why)) << why;
        step();
    }
    void TearDown() override { server.stop(); }
    // One display step with a new measurement, published as the cycle does.
    void step(double dt = 0.25) {
        wmv.looptime += dt;
        wmv.steptime = wmv.looptime;
        // The time of the last good reading stands still while the reason is anything but good.
        if (wmv.reading_reason == ReadingReason::good) wmv.last_good_time = wmv.looptime;
        // A new object for each step keeps later steps from changing a spectrum that has already
        // been handed out.
        auto sp = std::make_shared<Spectrum>();
        sp->seq = ++spectrumSeq;
        sp->x = wmv.x;
        sp->y = wmv.y;
        bus.publishSpectrum(sp);
        Reading r = makeReading(wmv);
        r.display = true;
        bus.publish(r);
    }

    Wmv wmv;
    std::uint64_t spectrumSeq = 0;
    ReadingBus bus;
    web::WebFeed feed{wmv, "1.5.5"};
    web::WebServer server{feed};
    int port = 0;
};

TEST_F(WebServerTest, ReadingMetricsAndSpectrum) {
    const Response reading = get(port, "/api/reading");
    EXPECT_EQ(reading.status, 200);
    EXPECT_NE(reading.headers.find("application/json"), std::string::npos);
    // The comparison holds because no `step` runs between the request and the call to `latest`.
    EXPECT_EQ(reading.body, feed.latest()->readingJson);
    EXPECT_NE(reading.body.find("\"nm_raw\":780"), std::string::npos) << reading.body;

    const Response metrics = get(port, "/metrics");
    EXPECT_EQ(metrics.status, 200);
    const double vac = RawToVac(780.0, airOf(wmv)) * 1e-9;
    std::smatch m;
    // The line breaks around the pattern tie it to a whole sample line, so the name inside a `#`
    // comment line does not match.
    ASSERT_TRUE(std::regex_search(metrics.body, m,
                                  std::regex(R"(\nvekwave_wavelength_vacuum_meters (\S+)\n)")))
        << metrics.body;
    EXPECT_DOUBLE_EQ(std::stod(m[1]), vac);

    // Raw is the unit of `wmv.x` itself, so the axis can be compared as exact text; 780.0 is
    // written as 780.
    const Response spectrum = get(port, "/api/spectrum?unit=nm%20raw");
    EXPECT_EQ(spectrum.status, 200);
    EXPECT_NE(spectrum.body.find("\"x\":[779.9,780,780.1],\"y\":[170,4000,170]"), std::string::npos)
        << spectrum.body;
    EXPECT_EQ(get(port, "/api/spectrum?unit=furlongs").status, 400);

    const Response page = get(port, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<!DOCTYPE html>"), std::string::npos);
    EXPECT_EQ(get(port, "/uplot.js").status, 200);
}

TEST_F(WebServerTest, SpectrumAndEventsTakeEveryUnitSpellingAndRefuseTheRest) {
    // A null token marks a spelling that must be refused; its answer then has to list the valid
    // choices.
    const struct {
        const char* query; // as a browser or script sends it
        int status;
        const char* token; // the spectrum's unit, named by its token
    } cases[] = {
        {"", 200, "nm_vac"},
        {"?unit=nm%20vac", 200, "nm_vac"},
        {"?unit=nm_vac", 200, "nm_vac"},
        {"?unit=vac", 200, "nm_vac"},
        {"?unit=NM+AIR", 200, "nm_air"},
        {"?unit=raw", 200, "nm_raw"},
        {"?unit=THz", 200, "THz"},
        {"?unit=c", 200, "cm-1"},
        {"?unit=CM-1", 200, "cm-1"},
        {"?unit=cm%E2%81%BB%C2%B9", 200, "cm-1"}, // cm⁻¹
        {"?unit=furlongs", 400, nullptr},
        {"?unit=nm", 400, nullptr},
        {"?unit=", 200, "nm_vac"}, // empty: the default
    };
    for (const auto& c : cases) {
        const Response r = get(port, std::string("/api/spectrum") + c.query);
        EXPECT_EQ(r.status, c.status) << c.query << ": " << r.body;
        if (c.token) {
            // `rfind` with position 0 tests for a prefix: the unit must be the first field of the
            // JSON.
            EXPECT_EQ(r.body.rfind(std::string("{\"unit\":\"") + c.token + "\",", 0), 0u)
                << c.query << ": " << r.body.substr(0, 40);
        } else {
            EXPECT_NE(r.body.find(unitChoices()), std::string::npos) << c.query << ": " << r.body;
        }
    }
    // A value too long to be a unit is refused too, never read as the default.
    EXPECT_EQ(get(port, "/api/spectrum?unit=" + std::string(200, 'v')).status, 400);
    // The event stream refuses an unknown unit before it opens.
    const Response events = get(port, "/api/events?unit=furlongs");
    EXPECT_EQ(events.status, 400);
    EXPECT_EQ(events.headers.find("text/event-stream"), std::string::npos) << events.headers;
}

TEST_F(WebServerTest, LostSignalLeavesNoWavelengthToScrape) {
    // The reason must be set before `step`, which builds the reading from `wmv`. The setup's
    // reading was good, so this is the first bad one and the counter must be exactly 1.
    wmv.reading_reason = ReadingReason::no_signal;
    step();
    const Response metrics = get(port, "/metrics");
    EXPECT_EQ(metrics.body.find("vekwave_wavelength_vacuum_meters"), std::string::npos);
    EXPECT_NE(metrics.body.find("\nvekwave_reading_good 0\n"), std::string::npos);
    EXPECT_NE(metrics.body.find("vekwave_bad_readings_total{reason=\"no_signal\"} 1\n"),
              std::string::npos);
}

TEST_F(WebServerTest, NoPathReachesTheFileSystem) {
    for (const char* target :
         {"/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/..%2f..%2fetc%2fpasswd",
          "/%2E%2E/%2E%2E/etc/passwd", "/api/../../../etc/passwd", "//etc/passwd", "/etc/passwd",
          "/.%2e/.%2e/etc/passwd", "/index.html/../../etc/passwd", "/web/app.js",
          "/CMakeLists.txt"}) {
        const Response r = get(port, target);
        EXPECT_TRUE(r.status == 404 || r.status == 400) << target << ": " << r.status;
        EXPECT_EQ(r.body.find("root:"), std::string::npos) << target;
        EXPECT_EQ(r.body.find("cmake"), std::string::npos) << target;
    }
    // A known path with an unsupported method must give 405, not the 404 of an unknown path.
    EXPECT_EQ(get(port, "/api/reading", "POST").status, 405);
    EXPECT_EQ(get(port, "/api/reading", "DELETE").status, 405);
}

TEST_F(WebServerTest, HugeUrlIsRefused) {
    // The query is 1048576 characters long. Status 0 is accepted as well, for a server that drops
    // the connection without an answer.
    const Response r = get(port, "/api/reading?" + std::string(1 << 20, 'a'));
    EXPECT_TRUE(r.status == 414 || r.status == 400 || r.status == 413 || r.status == 0) << r.status;
    EXPECT_EQ(r.body.find("nm_vac"), std::string::npos);
    EXPECT_EQ(get(port, "/api/reading").status, 200); // and the server goes on
}

TEST_F(WebServerTest, IdleConnectionsDoNotStarveAReading) {
    std::vector<int> idle;
    for (int i = 0; i < 500; ++i) {
        const int fd = connectLoopback(port);
        ASSERT_GE(fd, 0) << "connection " << i;
        idle.push_back(fd);
    }
    // The clock starts once all 500 connections are open, so only the one request is timed, its
    // own connect included. An answer that ran into the 10 s limit of `get` would fail the 5 s
    // bound.
    const auto t0 = Clock::now();
    const Response r = get(port, "/api/reading");
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    std::cout << "/api/reading beside 500 idle connections: " << took * 1000 << " ms" << std::endl;
    EXPECT_EQ(r.status, 200);
    EXPECT_LT(took, 5.0); // the figure itself goes to the benchmark
    for (const int fd : idle)
        ::close(fd);
}

TEST_F(WebServerTest, EventsAreCoalescedAndFollowTheState) {
    const int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    const std::string req = "GET /api/events?unit=THz HTTP/1.1\r\nHost: x\r\n\r\n";
    (void)!::write(fd, req.data(), req.size());
    // No step has run since the setup, so this first event must carry the state that was current
    // when the client connected.
    const std::string first = readSome(fd, 5.0, "event: reading");
    EXPECT_NE(first.find("text/event-stream"), std::string::npos) << first;
    EXPECT_NE(first.find("retry: 1000"), std::string::npos);
    // 400 display steps within about a second: at most about 20 readings a
    // second reach the client, and the last state is among them.
    std::thread steps([this] {
        // The steps advance simulated time by 400 × 0.0025 = 1 s, and the sleeps take at least as
        // long in real time. The signal is lost only in the last step, so `no_signal` is the final
        // state.
        for (int i = 0; i < 400; ++i) {
            if (i == 399) wmv.reading_reason = ReadingReason::no_signal;
            step(0.0025);
            std::this_thread::sleep_for(std::chrono::microseconds(2500));
        }
    });
    const auto t0 = Clock::now();
    std::string got = readSome(fd, 3.0, "\"reason\":\"no_signal\"");
    steps.join();
    // With the stepping thread joined, this collects events still on their way, so that late ones
    // count against the limit too.
    got += readSome(fd, 0.5);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::size_t events = 0;
    for (auto p = got.find("event: reading"); p != std::string::npos;
         p = got.find("event: reading", p + 1))
        ++events;
    EXPECT_GE(events, 2u);
    // The limit grows with the measured time: a run of 1.6 s allows 20 × 1.6 + 3 = 35 events for
    // 400 steps.
    EXPECT_LE(static_cast<double>(events), 20.0 * seconds + 3.0) << events << " in " << seconds;
    EXPECT_NE(got.find("no_signal"), std::string::npos) << "the lost signal must reach the page";
    ::close(fd);
}

} // namespace
