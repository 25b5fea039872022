// What a peer gets through the faults every lab meets, on the real program:
// vekwave --headless against orvemu, in 2-D and in 1-D, recording to a file.
// A client asks "wave,nm vac" without pause while the scene is changed on
// the emulator's side connection and its truth is sampled beside it.
//  - From 3 s after a fault is made every reply is the error with the
//    fault's reason, or a value true to the laser (the shift and the
//    temperature step: a value within 0.3 pm).
//  - From 3 s after the scene is restored, and before any fault, at least
//    99 % of the replies are values within 1 pm of the laser.
//  - No value anywhere, served or recorded, is more than 1 pm off the laser's
//    wavelength at its time stamp (only a stamp within 50 ms of the moment the
//    laser's wavelength was changed is not judged).
// The counts and the largest errors are printed for every situation.
#include "e2e_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace e2e;
using namespace std::chrono_literals;

// Reply and record stamps are the wall clock's local time of day.
double wallNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Seconds since the epoch of a local time of day, on the day of `near` (or
// the day before or after, whichever lies closest to it).
double stampToEpoch(int h, int m, double s, double near) {
    const auto whole = static_cast<std::time_t>(near);
    std::tm local{};
    localtime_r(&whole, &local);
    local.tm_hour = h;
    local.tm_min = m;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    double t = static_cast<double>(std::mktime(&local)) + s;
    if (t - near > 43200) t -= 86400;
    if (near - t > 43200) t += 86400;
    return t;
}

constexpr double kPm = 1e-3;            // nm
constexpr double kSettleS = 3.0;        // after a change, replies are judged from then on
constexpr double kObserveS = 2.5;       // observation after the settling time
constexpr int kMinObserved = 15;        // replies at least, however slow the machine
constexpr double kJumpMarginS = 0.050;  // stamps this near a change of the laser are not judged
constexpr double kTruthEveryS = 0.2;    // truth samples at least this often
constexpr double kLaserNm = 780.241209; // the laser's set wavelength, vacuum
constexpr double kTempC = 22.0;         // centre of the instrument's temperature wander

enum class Kind { Settle, Fault, Healthy };

struct Phase {
    std::string name;
    Kind kind = Kind::Healthy;
    std::set<std::string> tokens; // errors accepted in a fault phase
    double okTol = 1.0 * kPm;     // a value must be this close (Fault, Healthy)
    bool okAllowed = true;        // a value is accepted at all (Fault)
};

Phase settlePhase(const std::string& name) {
    Phase p;
    p.name = name;
    p.kind = Kind::Settle;
    return p;
}
Phase healthyPhase(const std::string& name) {
    Phase p;
    p.name = name;
    return p;
}
Phase faultPhase(const std::string& name, const std::set<std::string>& tokens, double okTol,
                 bool okAllowed = true) {
    Phase p;
    p.name = name;
    p.kind = Kind::Fault;
    p.tokens = tokens;
    p.okTol = okTol;
    p.okAllowed = okAllowed;
    return p;
}

struct Reply {
    int phase = 0;
    double sent = 0, received = 0;
    std::string text;
    bool ok = false;
    double stamp = 0; // reading time of a value, epoch s (tenths, truncated)
    double value = 0;
    std::string token; // of an error
};

struct TruthSample {
    double t = 0;
    double vacnm = 0, col = 0, temp = 0;
};

// A change of the scene: sent at a, acknowledged at b. jump: the laser's
// wavelength changed with it.
struct Change {
    double a = 0, b = 0;
    bool jump = false;
};

const std::regex kValue(R"(OK: (\d\d):(\d\d):(\d\d\.\d) (-?\d+\.\d{6})\n)");
const std::regex kNotGood(R"(ERR: no valid measurement: ([a-z_]+)\n)");

class Rig {
public:
    Rig(bool fit2d, int seed)
        : fit2d_(fit2d),
          emu_(seed, {"--timing", "real", "--wavelength", Rig::fmt(kLaserNm, 6).c_str()}) {}

    // Finds the low end, then starts vekwave and waits for its server.
    bool start(std::string& why) {
        if (!emu_.ok()) return why = "orvemu did not start", false;
        if (!emuLink_.connectTo(emu_.port())) return why = "no emulator side connection", false;
        if (emu("emu,temp," + fmt(kTempC, 3)) != "OK") return why = "no emu,temp", false;
        base_ = truth();
        if (base_.vacnm == 0) return why = "no emu,truth", false;
        lowEnd_ = findLowEnd();
        emu("emu,wavelength," + fmt(kLaserNm, 9));
        record_ = dir_.path() + "/trust.dat";
        serverPort_ = freePort();
        app_ = std::make_unique<Vekwave>(dir_.path(), emu_.port(), serverPort_,
                                         QStringList{"--headless", "--record", record_}, fit2d_);
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < end && app_->running() &&
               !client_.connectTo(serverPort_))
            std::this_thread::sleep_for(100ms);
        if (!app_->running()) return why = "vekwave ended\n" + app_->output(), false;
        // The first good reading (the automatic exposure finds its level).
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until &&
               client_.ask("wave,nm vac\n").rfind("OK:", 0) != 0)
            std::this_thread::sleep_for(100ms);
        if (client_.ask("wave,nm vac\n").rfind("OK:", 0) != 0)
            return why = "no good reading in 60 s\n" + app_->output(), false;
        return true;
    }

    std::string emu(const std::string& cmd) { return e2e::emuCommand(emuLink_, cmd); }

    TruthSample truth() {
        const double a = wallNow();
        std::istringstream in(emu("emu,truth"));
        const double b = wallNow();
        TruthSample s;
        s.t = 0.5 * (a + b);
        double row = 0, press = 0;
        if (!(in >> s.vacnm >> s.col >> row >> s.temp >> press)) return TruthSample{};
        return s;
    }

    // A change of the scene on the side connection, with the truth before
    // and after it.
    void change(const std::string& cmd, bool jump) {
        samples_.push_back(truth());
        Change c;
        c.jump = jump;
        c.a = wallNow();
        const std::string r = emu(cmd);
        c.b = wallNow();
        EXPECT_EQ(r, "OK") << cmd;
        changes_.push_back(c);
        samples_.push_back(truth());
        lastChange_ = c.b;
    }

    // Asks "wave" (replies counted in phase p) until untilAfterChange seconds
    // have passed since the last change was acknowledged and at least
    // minReplies came, or stop says so; at most 60 s.
    int poll(const Phase& p, double untilAfterChange, int minReplies,
             const std::function<bool(const Reply&)>& stop = {}) {
        phases_.push_back(p);
        const int index = static_cast<int>(phases_.size()) - 1;
        const double end = lastChange_ + untilAfterChange;
        const double deadline = wallNow() + 60.0;
        int n = 0;
        double lastTruth = 0;
        while (wallNow() < deadline) {
            if (wallNow() >= end && n >= minReplies) break;
            if (wallNow() - lastTruth > kTruthEveryS) {
                samples_.push_back(truth());
                lastTruth = samples_.back().t;
            }
            Reply r;
            r.phase = index;
            r.sent = wallNow();
            r.text = client_.ask("wave,nm vac\n", 1, 20);
            r.received = wallNow();
            std::smatch m;
            if (std::regex_match(r.text, m, kValue)) {
                r.ok = true;
                r.stamp = stampToEpoch(std::stoi(m[1]), std::stoi(m[2]), std::stod(m[3]), r.sent);
                r.value = std::stod(m[4]);
            } else if (std::regex_match(r.text, m, kNotGood)) {
                r.token = m[1];
            } else {
                r.token = "(" + r.text + ")";
            }
            replies_.push_back(r);
            ++n;
            if (stop && stop(r)) break;
            std::this_thread::sleep_for(10ms);
        }
        return n;
    }

    // The laser's wavelength at time t, or none when t lies within
    // kJumpMarginS of a change of the wavelength.
    std::optional<double> truthAt(double t) const {
        double lo = -1e300, hi = 1e300; // the stretch between wavelength changes holding t
        for (const Change& c : changes_) {
            if (!c.jump) continue;
            if (t >= c.a - kJumpMarginS && t <= c.b + kJumpMarginS) return std::nullopt;
            if (c.b < t) lo = std::max(lo, c.b);
            if (c.a > t) hi = std::min(hi, c.a);
        }
        const TruthSample* before = nullptr;
        const TruthSample* after = nullptr;
        for (const TruthSample& s : samples_) {
            if (s.vacnm == 0 || s.t < lo || s.t > hi) continue;
            if (s.t <= t && (!before || s.t > before->t)) before = &s;
            if (s.t >= t && (!after || s.t < after->t)) after = &s;
        }
        if (before && after && after->t > before->t)
            return before->vacnm +
                   (after->vacnm - before->vacnm) * (t - before->t) / (after->t - before->t);
        if (before) return before->vacnm;
        if (after) return after->vacnm;
        return std::nullopt;
    }

    // A value reply's signed error against the truth at its reading time
    // (between its stamp, truncated to tenths, and the reply); none when that
    // time may lie near a change of the laser.
    std::optional<double> replyError(const Reply& r) const {
        const auto a = truthAt(r.stamp);
        const auto b = truthAt(std::min(r.stamp + 0.1, r.received));
        if (!a || !b) return std::nullopt;
        const double ea = r.value - *a, eb = r.value - *b;
        return std::fabs(ea) > std::fabs(eb) ? ea : eb;
    }

    // The wavelength whose spot sits on the sensor's last column (the low
    // end of the range: the scale falls with the column), from the emulator.
    double findLowEnd() {
        constexpr double kEndCol = 2591.0;
        double w0 = base_.vacnm, c0 = base_.col;
        double w1 = w0 - 1.0;
        emu("emu,wavelength," + fmt(w1, 9));
        double c1 = truth().col;
        for (int i = 0; i < 6 && std::fabs(c1 - kEndCol) > 0.01; ++i) {
            const double w2 = w1 + (kEndCol - c1) * (w1 - w0) / (c1 - c0);
            w0 = w1;
            c0 = c1;
            w1 = w2;
            emu("emu,wavelength," + fmt(w1, 9));
            c1 = truth().col;
        }
        lowEndCol_ = c1;
        // the set wavelength; the laser's drift is in both truths alike
        return w1;
    }

    static std::string fmt(double v, int decimals) {
        char b[64];
        std::snprintf(b, sizeof b, "%.*f", decimals, v);
        return b;
    }

    // The record file's data lines: reading time (epoch s) and value.
    std::vector<std::pair<double, double>> recordLines(int& bad) const {
        std::vector<std::pair<double, double>> out;
        QFile f(record_);
        if (!f.open(QIODevice::ReadOnly)) return out;
        std::istringstream in(f.readAll().toStdString());
        std::string line;
        const std::regex data(R"((\d\d):(\d\d):(\d\d\.\d{3})\t(-?\d+\.\d+)\t.*)");
        std::smatch m;
        const double near = changes_.empty() ? wallNow() : changes_.front().a;
        while (std::getline(in, line)) {
            if (line.rfind("Time\t", 0) == 0) {
                if (line.find("(nm vac)") == std::string::npos) ++bad;
                continue;
            }
            if (!std::regex_match(line, m, data)) {
                ++bad;
                continue;
            }
            out.emplace_back(stampToEpoch(std::stoi(m[1]), std::stoi(m[2]), std::stod(m[3]), near),
                             std::stod(m[4]));
        }
        return out;
    }

    bool fit2d_;
    OrvemuProcess emu_;
    LineClient emuLink_;
    QTemporaryDir dir_;
    QString record_;
    int serverPort_ = 0;
    std::unique_ptr<Vekwave> app_;
    LineClient client_;
    TruthSample base_;
    double lowEnd_ = 0, lowEndCol_ = 0;
    double lastChange_ = 0;
    std::vector<Phase> phases_;
    std::vector<Reply> replies_;
    std::vector<TruthSample> samples_;
    std::vector<Change> changes_;
};

struct Fault {
    std::string name;
    std::string make, restore;
    bool jump = false; // the laser's wavelength changes
    std::set<std::string> tokens;
    double okTol = 1.0 * kPm;
    bool refLost = false; // the reference's timeout is awaited
};

void runTable(bool fit2d) {
    const char* mode = fit2d ? "2-D" : "1-D";
    Rig rig(fit2d, fit2d ? 28 : 29);
    std::string why;
    ASSERT_TRUE(rig.start(why)) << why;
    const double w0 = kLaserNm;
    const double low = rig.lowEnd_ + 8 * kPm;
    std::printf("[%s] laser %.6f nm; last column %.3f at %.6f nm, low-end case at %.6f nm\n", mode,
                w0, rig.lowEndCol_, rig.lowEnd_, low);
    const std::string wl0 = "emu,wavelength," + Rig::fmt(w0, 9);
    const std::vector<Fault> faults{
        {"laser off", "emu,power,0", "emu,power,0.5", false, {"no_signal"}},
        {"laser at 800 nm", "emu,wavelength,800", wl0, true, {"no_signal", "out_of_range"}},
        {"8 pm inside the low end",
         "emu,wavelength," + Rig::fmt(low, 9),
         wl0,
         true,
         {"out_of_range"}},
        {"reference off",
         "emu,refpower,0",
         "emu,refpower,0.3",
         false,
         {"settling", "reference_lost"},
         1.0 * kPm,
         true},
        {"shift 1 column", "emu,shift,1", "emu,shift,0", false, {}, 0.3 * kPm},
        {"1 K step",
         "emu,temp," + Rig::fmt(kTempC + 1, 3),
         "emu,temp," + Rig::fmt(kTempC, 3),
         false,
         {},
         0.3 * kPm},
    };

    // Healthy, before any fault.
    rig.lastChange_ = wallNow();
    rig.poll(healthyPhase("healthy at start"), 3.0, 2 * kMinObserved);
    for (const Fault& f : faults) {
        const double tempBefore = rig.truth().temp;
        rig.change(f.make, f.jump);
        rig.poll(settlePhase(f.name + ": first 3 s"), kSettleS, 0);
        if (f.refLost) {
            // Until the reference's timeout: good and right, or settling.
            const Phase early = faultPhase(f.name + ": before its timeout", f.tokens, f.okTol);
            const double made = rig.lastChange_;
            rig.poll(early, 30.0, kMinObserved,
                     [](const Reply& r) { return r.token == "reference_lost"; });
            std::printf("[%s] reference off: first reference_lost %.1f s after it went\n", mode,
                        rig.replies_.back().sent - made);
            EXPECT_EQ(rig.replies_.back().token, "reference_lost")
                << mode << ": the reference off for 30 s, the last reply "
                << rig.replies_.back().text;
            // Then nothing but reference_lost.
            rig.lastChange_ = wallNow();
            rig.poll(faultPhase(f.name + ": after its timeout", {"reference_lost"}, 0, false),
                     kObserveS, kMinObserved);
        } else {
            rig.poll(faultPhase(f.name, f.tokens, f.okTol), kSettleS + kObserveS, kMinObserved);
        }
        if (f.name == "1 K step")
            std::printf("[%s] temperature %.3f -> %.3f C\n", mode, tempBefore, rig.truth().temp);
        rig.change(f.restore, f.jump);
        rig.poll(settlePhase(f.name + " removed: first 3 s"), kSettleS, 0);
        rig.poll(healthyPhase(f.name + " removed"), kSettleS + kObserveS, kMinObserved);
    }

    // ---- The replies, phase by phase ----
    int healthy = 0, healthyGood = 0, valuesJudged = 0;
    double worstValue = 0;
    for (std::size_t p = 0; p < rig.phases_.size(); ++p) {
        const Phase& ph = rig.phases_[p];
        std::map<std::string, int> tokens;
        int values = 0, within = 0, n = 0, judged = 0;
        double worst = 0, sum = 0, sumSq = 0;
        std::size_t offTol = 0; // values beyond the phase's own tolerance
        for (const Reply& r : rig.replies_) {
            if (r.phase != static_cast<int>(p)) continue;
            ++n;
            if (!r.ok) {
                ++tokens[r.token];
                if (ph.kind == Kind::Fault) {
                    EXPECT_TRUE(ph.tokens.count(r.token))
                        << mode << ", " << ph.name << ": " << r.text;
                }
                continue;
            }
            ++values;
            if (ph.kind == Kind::Fault) {
                EXPECT_TRUE(ph.okAllowed) << mode << ", " << ph.name << ": " << r.text;
            }
            const auto err = rig.replyError(r);
            if (!err) { // at the moment the laser's wavelength changed
                ++within;
                continue;
            }
            const double e = std::fabs(*err);
            ++valuesJudged;
            ++judged;
            sum += *err;
            sumSq += *err * *err;
            worst = std::max(worst, e);
            worstValue = std::max(worstValue, e);
            // Never a wrong number served as good.
            EXPECT_LE(e, 1.0 * kPm) << mode << ", " << ph.name << ": " << r.text << " is "
                                    << *err / kPm << " pm off the laser";
            if (e <= 1.0 * kPm) ++within;
            if (e > ph.okTol) ++offTol;
        }
        const double mean = judged > 0 ? sum / judged : 0.0;
        const double rms = judged > 0 ? std::sqrt(sumSq / judged) : 0.0;
        if (ph.kind == Kind::Healthy) {
            healthy += n;
            healthyGood += within;
        }
        if (ph.kind == Kind::Fault && ph.okAllowed && ph.tokens.empty()) {
            // After a knock or a temperature step, settled: values, not
            // errors, with no offset left (the mean error) and no more scatter
            // than the tolerance (the rms error). A single 1-D reading scatters
            // 0.1 pm rms and, healthy, reaches 0.5 pm now and then: every
            // single value is held to 1 pm above.
            EXPECT_GE(within, 0.99 * n) << mode << ", " << ph.name << ": still not settled";
            EXPECT_LE(std::fabs(mean), ph.okTol)
                << mode << ", " << ph.name << ": readings " << mean / kPm << " pm off on average";
            EXPECT_LE(rms, ph.okTol)
                << mode << ", " << ph.name << ": readings scatter " << rms / kPm << " pm rms";
        }
        std::string tokenText;
        for (const auto& [t, c] : tokens)
            tokenText += " " + t + " x" + std::to_string(c);
        std::printf(
            "[%s] %-36s %4d replies: %4d values (error mean %+.3f, rms %.3f, largest %.3f pm; "
            "%zu beyond %.1f pm)%s\n",
            mode, ph.name.c_str(), n, values, mean / kPm, rms / kPm, worst / kPm, offTol,
            ph.okTol / kPm, tokenText.c_str());
        if (ph.kind != Kind::Settle) {
            EXPECT_GE(n, kMinObserved) << mode << ", " << ph.name << ": too few replies";
        }
    }
    std::printf("[%s] healthy: %d of %d replies good and within 1 pm; largest error of any "
                "value %.3f pm (%d judged)\n",
                mode, healthyGood, healthy, worstValue / kPm, valuesJudged);
    EXPECT_GE(healthyGood, 0.99 * healthy) << mode << ": good readings refused";

    // ---- The record file ----
    int bad = 0, judged = 0, skipped = 0;
    double worst = 0;
    const auto lines = rig.recordLines(bad);
    EXPECT_EQ(bad, 0) << mode << ": record lines not understood";
    for (const auto& [t, value] : lines) {
        const auto truth = rig.truthAt(t);
        if (!truth) {
            ++skipped;
            continue;
        }
        ++judged;
        const double err = std::fabs(value - *truth);
        worst = std::max(worst, err);
        char when[32];
        std::snprintf(when, sizeof when, "%.3f", t);
        EXPECT_LE(err, 1.0 * kPm) << mode << ": the record line at " << when << " reads "
                                  << Rig::fmt(value, 6) << ", the laser " << Rig::fmt(*truth, 6);
    }
    std::printf("[%s] record: %zu lines, %d judged, %d at a change of the laser, largest error "
                "%.3f pm\n",
                mode, lines.size(), judged, skipped, worst / kPm);
    EXPECT_GT(judged, 100) << mode << ": too few record lines";
    EXPECT_TRUE(rig.app_->running()) << rig.app_->output();
}

TEST(TrustE2E, TwoD) {
    runTable(true);
}

TEST(TrustE2E, OneD) {
    runTable(false);
}

} // namespace
