// bench_link: how much the driver's link costs over a bare socket.
//
// Starts orvemu --timing none on loopback and times two exchanges, each through
// the driver (Wavemeter over TcpLink) and through a bare blocking POSIX socket
// loop: the field-of-view command ("cam,fov,...", reply "OK\n") and one full
// spectrum row ("sfi\n", 5184 bytes). Rounds rotate which loop runs first so
// that all see the same machine load; the median round decides. The overhead ratio
// is driver time / bare time per exchange (target <= 1.2). A third loop waits
// the way a QTcpSocket used with waitForReadyRead does (ask what is waiting,
// poll, ask again, read): the driver's figure against it shows what Qt itself
// costs, against the plain blocking loop what the waiting pattern costs.
#include "device/wavemeter.h"
#include "support/orvemu_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class BareSocket {
public:
    BareSocket(int port, bool pollFirst) : pollFirst_(pollFirst) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("bare connect failed");
    }
    ~BareSocket() { ::close(fd_); }
    // Sends the command and reads until `want` bytes arrived (or a line feed
    // when want is 0).
    void exchange(const std::string& cmd, std::size_t want) {
        if (::send(fd_, cmd.data(), cmd.size(), 0) != static_cast<ssize_t>(cmd.size()))
            throw std::runtime_error("bare send failed");
        std::size_t got = 0;
        for (;;) {
            if (pollFirst_) {
                int waiting = 0;
                ::ioctl(fd_, FIONREAD, &waiting);
                if (waiting == 0) {
                    pollfd p{fd_, POLLIN, 0};
                    ::poll(&p, 1, 3000);
                    ::ioctl(fd_, FIONREAD, &waiting);
                }
            }
            const ssize_t n = ::recv(fd_, buf_, sizeof buf_, 0);
            if (n <= 0) throw std::runtime_error("bare recv failed");
            got += static_cast<std::size_t>(n);
            if (want == 0 ? buf_[n - 1] == '\n' : got >= want) return;
        }
    }

private:
    int fd_ = -1;
    bool pollFirst_ = false;
    char buf_[65536];
};

double secondsPer(int n, const std::function<void()>& f) {
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i)
        f();
    return std::chrono::duration<double>(Clock::now() - t0).count() / n;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    OrvemuProcess emu(1);
    if (!emu.ok()) {
        std::cerr << "orvemu did not start" << std::endl;
        return 1;
    }
    Wmv wmv;
    Wavemeter wm(wmv);
    std::cout.setstate(std::ios::failbit); // the driver's connect message
    wm.connect("127.0.0.1", emu.port());
    std::cout.clear();
    wm.camfov(1000);
    BareSocket bare(emu.port(), false);
    BareSocket polled(emu.port(), true);
    const std::string fov = "cam,fov,1000,0,1,2591\n";
    const std::size_t rowBytes = 2592 * 2;

    const int rounds = 15;
    const int nfov = 400;
    const int nrow = 200;
    std::vector<double> dFov, bFov, dRow, bRow, pFov, pRow;
    // Rotate which loop goes first each round (driver, bare, polled), so that
    // none of them gains from warm caches or a quiet moment.
    for (int r = 0; r < rounds; ++r) {
        const std::vector<std::function<void()>> loops = {
            [&] {
                dFov.push_back(secondsPer(nfov, [&] { wm.camfov(1000); }));
                dRow.push_back(secondsPer(nrow, [&] { wm.getraw(1000); }));
            },
            [&] {
                bFov.push_back(secondsPer(nfov, [&] { bare.exchange(fov, 0); }));
                bRow.push_back(secondsPer(nrow, [&] { bare.exchange("sfi\n", rowBytes); }));
            },
            [&] {
                pFov.push_back(secondsPer(nfov, [&] { polled.exchange(fov, 0); }));
                pRow.push_back(secondsPer(nrow, [&] { polled.exchange("sfi\n", rowBytes); }));
            }};
        for (std::size_t k = 0; k < loops.size(); ++k)
            loops[(k + static_cast<std::size_t>(r)) % loops.size()]();
    }
    // Per-round ratios: their median and range.
    auto ratios = [](const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> q;
        for (std::size_t i = 0; i < a.size(); ++i)
            q.push_back(a[i] / b[i]);
        return q;
    };
    const auto qf = ratios(dFov, bFov), qr = ratios(dRow, bRow);
    const auto qfp = ratios(dFov, pFov), qrp = ratios(dRow, pRow);
    const auto [qfMin, qfMax] = std::minmax_element(qf.begin(), qf.end());
    const auto [qrMin, qrMax] = std::minmax_element(qr.begin(), qr.end());
    const double df = median(dFov), bf = median(bFov), dr = median(dRow), br = median(bRow);
    const double pf = median(pFov), pr = median(pRow);
    std::printf("%d rounds; medians (ratio ranges over the rounds)\n", rounds);
    std::printf("exchange      driver_hz  bare_hz  polled_hz  ratio_bare        ratio_polled\n");
    std::printf("cam,fov      %9.0f %8.0f %10.0f %6.3f (%.2f-%.2f) %8.3f\n", 1 / df, 1 / bf, 1 / pf,
                median(qf), *qfMin, *qfMax, median(qfp));
    std::printf("spectrum row %9.0f %8.0f %10.0f %6.3f (%.2f-%.2f) %8.3f\n", 1 / dr, 1 / br, 1 / pr,
                median(qr), *qrMin, *qrMax, median(qrp));
    std::printf("RESULT bench_link rounds=%d fov_driver_hz=%.0f fov_bare_hz=%.0f "
                "fov_polled_hz=%.0f fov_ratio=%.3f fov_ratio_min=%.3f fov_ratio_max=%.3f "
                "fov_ratio_polled=%.3f row_driver_hz=%.0f row_bare_hz=%.0f row_polled_hz=%.0f "
                "row_ratio=%.3f row_ratio_min=%.3f row_ratio_max=%.3f row_ratio_polled=%.3f "
                "bound_ratio=1.2\n",
                rounds, 1 / df, 1 / bf, 1 / pf, median(qf), *qfMin, *qfMax, median(qfp), 1 / dr,
                1 / br, 1 / pr, median(qr), *qrMin, *qrMax, median(qrp));
    return 0;
}
