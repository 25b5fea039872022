// The spot wandering over the rows and the line crossing the ends of the
// usable range, on the real program: vekwave --headless against orvemu, in
// 2-D and 1-D. A client asks "wave,nm vac" without pause while the scene is
// changed on the emulator's side connection.
//  - After the spot moves 10, 20 or 100 rows (and back), good readings are
//    back within 3 s of the move, and every value served is within 1 pm of
//    the emulator's truth.
//  - The line swept across each end of the usable range printed at start-up:
//    the reading turns out_of_range within 0.5 pm of the printed limit.
#include "e2e_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using namespace e2e;
using namespace std::chrono_literals;

constexpr double kPm = 1e-3;
constexpr double kLaserNm = 780.241209;

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string fmt(double v, int decimals) {
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

class Rig {
public:
    explicit Rig(bool fit2d) : fit2d_(fit2d), emu_(fit2d ? 41 : 42, {"--timing", "real"}) {}

    bool start(std::string& why) {
        if (!emu_.ok()) return why = "orvemu did not start", false;
        if (!side_.connectTo(emu_.port())) return why = "no emulator side connection", false;
        port_ = freePort();
        app_ = std::make_unique<Vekwave>(dir_.path(), emu_.port(), port_, QStringList{"--headless"},
                                         fit2d_);
        const double end = now() + 60;
        while (now() < end && app_->running() && !client_.connectTo(port_))
            std::this_thread::sleep_for(100ms);
        if (!app_->running()) return why = "vekwave ended\n" + app_->output(), false;
        if (!waitGood(30)) return why = "no good reading\n" + app_->output(), false;
        return true;
    }

    std::string emu(const std::string& cmd) { return e2e::emuCommand(side_, cmd); }
    double truthNm() { return e2e::emuTruthNm(side_); }

    struct Answer {
        bool ok = false;
        double value = 0;
        std::string token;
    };
    Answer wave() {
        static const std::regex value(R"(OK: \S+ (-?\d+\.\d+)\n)");
        static const std::regex bad(R"(ERR: no valid measurement: ([a-z_]+)\n)");
        const std::string r = client_.ask("wave,nm vac\n", 1, 20);
        std::smatch m;
        Answer a;
        if (std::regex_match(r, m, value)) {
            a.ok = true;
            a.value = std::stod(m[1]);
        } else if (std::regex_match(r, m, bad)) {
            a.token = m[1];
        } else {
            a.token = "(" + r + ")";
        }
        return a;
    }

    bool waitGood(double timeout) {
        const double end = now() + timeout;
        while (now() < end) {
            if (wave().ok) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The usable range in nm vac that start-up printed for this mode.
    bool printedRange(double& lo, double& hi) {
        const std::regex line(fit2d_ ? R"(Usable range \(2-D\) ([0-9.]+) to ([0-9.]+)nm vac)"
                                     : R"(Usable range \(1-D\) ([0-9.]+) to ([0-9.]+)nm vac)");
        const std::string out = app_->output();
        std::smatch m;
        if (!std::regex_search(out, m, line)) return false;
        lo = std::stod(m[1]);
        hi = std::stod(m[2]);
        return true;
    }

    bool fit2d_;
    OrvemuProcess emu_;
    QTemporaryDir dir_;
    LineClient side_, client_;
    int port_ = 0;
    std::unique_ptr<Vekwave> app_;
};

// Moves the spot to row r and watches the replies until 3 s of good ones
// (at most 10 s): the time from the move to the first good reply after the
// last bad one, and the largest error of a value.
void rowMove(Rig& rig, const char* mode, double row) {
    ASSERT_EQ(rig.emu("emu,row," + fmt(row, 1)), "OK");
    const double moved = now();
    double lastBad = -1, worst = 0, goodSince = -1;
    int bad = 0, values = 0;
    while (now() - moved < 10.0) {
        const double truth = rig.truthNm();
        const Rig::Answer a = rig.wave();
        const double truth2 = rig.truthNm();
        if (a.ok) {
            ++values;
            const double e = std::min(std::fabs(a.value - truth), std::fabs(a.value - truth2));
            worst = std::max(worst, e);
            EXPECT_LE(e, 1.0 * kPm) << mode << ", spot at row " << row << ": " << fmt(a.value, 6)
                                    << ", the laser " << fmt(truth, 6);
            if (goodSince < 0) goodSince = now();
            if (now() - goodSince > 3.0) break;
        } else {
            ++bad;
            lastBad = now() - moved;
            goodSince = -1;
            EXPECT_TRUE(a.token == "no_signal" || a.token == "low_signal" ||
                        a.token == "saturated" || a.token == "settling")
                << mode << ", spot at row " << row << ": " << a.token;
        }
        std::this_thread::sleep_for(20ms);
    }
    std::printf("[%s] spot to row %.1f: %d not good, last %.2f s after the move; %d values, "
                "largest error %.3f pm\n",
                mode, row, bad, lastBad, values, worst / kPm);
    EXPECT_LT(lastBad, 3.0) << mode << ": spot at row " << row << " not found again in 3 s";
    EXPECT_GE(goodSince, 0) << mode << ": no good reading after the spot moved to " << row;
}

// Sweeps the laser from `inside` towards and past the printed limit in
// 0.2 pm steps: the vacuum wavelength (emu,truth) at the first out_of_range.
double sweep(Rig& rig, const char* mode, double inside, double limit) {
    const double dir = limit > inside ? 1.0 : -1.0;
    double w = limit - dir * 3.0 * kPm;
    rig.emu("emu,wavelength," + fmt(inside, 9));
    rig.waitGood(10);
    for (int i = 0; i < 40; ++i, w += dir * 0.2 * kPm) {
        rig.emu("emu,wavelength," + fmt(w, 9));
        // Two readings after the change: the first may have been taken before it.
        Rig::Answer a;
        for (int k = 0; k < 3; ++k)
            a = rig.wave(), std::this_thread::sleep_for(120ms);
        const double truth = rig.truthNm();
        if (a.ok) {
            EXPECT_LE(std::fabs(a.value - truth), 1.0 * kPm) << mode << " at " << fmt(truth, 6);
        } else if (a.token == "out_of_range") {
            std::printf("[%s] out_of_range from %.6f nm vac; printed limit %.6f (%+.2f pm)\n", mode,
                        truth, limit, (truth - limit) / kPm);
            return truth;
        }
    }
    ADD_FAILURE() << mode << ": no out_of_range within 5 pm past " << fmt(limit, 6);
    return 0;
}

void run(bool fit2d) {
    const char* mode = fit2d ? "2-D" : "1-D";
    Rig rig(fit2d);
    std::string why;
    ASSERT_TRUE(rig.start(why)) << why;
    // Row moves and back.
    for (const double r : {1010.3, 1000.3, 1020.3, 1000.3, 1100.3, 1000.3, 900.3, 1000.3})
        rowMove(rig, mode, r);
    // The usable range's ends.
    double lo = 0, hi = 0;
    ASSERT_TRUE(rig.printedRange(lo, hi)) << rig.app_->output();
    for (const double limit : {lo, hi}) {
        const double inside = limit + (limit == lo ? 0.01 : -0.01);
        const double flip = sweep(rig, mode, inside, limit);
        if (flip != 0) {
            EXPECT_NEAR(flip, limit, 0.5 * kPm) << mode << ": printed " << fmt(limit, 6);
        }
    }
    rig.emu("emu,wavelength," + fmt(kLaserNm, 9));
    EXPECT_TRUE(rig.app_->running()) << rig.app_->output();
}

TEST(SpotE2E, TwoD) {
    run(true);
}

TEST(SpotE2E, OneD) {
    run(false);
}

} // namespace
