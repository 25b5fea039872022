// Fit benchmarks: time per fit of the 1-D line fit (40 samples) and of the
// 2-D spot fits (20 x 20, six and seven parameters); the spread of the fitted
// spot centre on noisy spots beside the Cramer-Rao bound; and, with
// --export=FILE, the same patches with our results and times for
// fits_vs_scipy.py.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <string>

#include <Eigen/Dense>

#include "analysis/fit1d.h"
#include "analysis/fit2d.h"
#include "fit_patches.h"

namespace {

// Patches of each kind. The benchmarks take them in turn, so a reported time averages over 64
// noise patterns instead of resting on one easy or hard fit.
constexpr int kPool = 64;

struct Pools {
    std::vector<LineCase> lines;
    std::vector<SpotCase> spots6, spots7;
    Pools() {
        // One generator feeds all three sets, so a patch depends on the draws made before it.
        // Reordering these calls, or adding a draw, changes the patches that follow, and times and
        // exports no longer compare with earlier ones.
        PatchMaker pm(20261215);
        for (int k = 0; k < kPool; ++k) {
            lines.push_back(pm.line());
            spots6.push_back(pm.spot(false));
            spots7.push_back(pm.spot(true));
        }
    }
};

// Built on the first call and then shared. The benchmarks call it before their timed loop, so
// making the patches is not counted.
const Pools& pools() {
    static const Pools p;
    return p;
}

void BM_Fit1D(benchmark::State& state) {
    const auto& ls = pools().lines;
    std::size_t k = 0;
    for (auto _ : state) {
        const LineCase& c = ls[k++ % ls.size()];
        // DoNotOptimize keeps the unused result alive, so the compiler cannot drop the call being
        // timed. The arguments 20 and 170.0 are repeated in exportPatches and have to stay equal
        // there.
        benchmark::DoNotOptimize(fitmygz(c.x, c.y, 20, 170.0));
    }
}
BENCHMARK(BM_Fit1D);

void BM_Fit2D6(benchmark::State& state) {
    const auto& ss = pools().spots6;
    std::size_t k = 0;
    for (auto _ : state) {
        const SpotCase& c = ss[k++ % ss.size()];
        benchmark::DoNotOptimize(fit2dg(c.img, 20, 20, c.start));
    }
}
BENCHMARK(BM_Fit2D6);

void BM_Fit2D7(benchmark::State& state) {
    const auto& ss = pools().spots7;
    std::size_t k = 0;
    for (auto _ : state) {
        const SpotCase& c = ss[k++ % ss.size()];
        benchmark::DoNotOptimize(fit2dgrot(c.img, 20, 20, c.start));
    }
}
BENCHMARK(BM_Fit2D7);

// Keeps the CPU time per iteration of each benchmark for the RESULT line (the
// machine is shared, so wall time mostly measures the other processes).
class KeepingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> microseconds;
    // The accumulated CPU time is in seconds over all iterations: 0.5 s over 10000 iterations is
    // stored as 50 us. Entries without iterations are skipped because they would divide by zero,
    // and a later run of the same name replaces the earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.iterations > 0)
                microseconds[r.benchmark_name()] =
                    r.cpu_accumulated_time / static_cast<double>(r.iterations) * 1e6;
        ConsoleReporter::ReportRuns(runs);
    }
};

// ---- precision beside the Cramer-Rao bound ----------------------------------

struct Precision {
    // All in pixels: std is the measured scatter, crb the Cramer-Rao bound and ls the scatter
    // predicted for unweighted least squares.
    double stdX0 = 0, stdY0 = 0, crbX0 = 0, crbY0 = 0, lsX0 = 0, lsY0 = 0;
    int fits = 0, failed = 0;
};

// The order a, x0, y0, sx, sy, b, theta is shared with fromParams and with the start vector handed
// to the fits. The centre is later picked out by index, so a new parameter belongs at the end.
std::vector<double> truthParams(const SpotTruth& t, bool rotated) {
    std::vector<double> p{t.a, t.x0, t.y0, t.sx, t.sy, t.b};
    if (rotated) p.push_back(t.theta);
    return p;
}

SpotTruth fromParams(const std::vector<double>& p) {
    SpotTruth t;
    t.a = p[0], t.x0 = p[1], t.y0 = p[2], t.sx = p[3], t.sy = p[4], t.b = p[5];
    // A six-value vector has no angle, so theta falls back to 0 for the unrotated model.
    t.theta = p.size() > 6 ? p[6] : 0.0;
    return t;
}

// Derivatives of the expected counts (pixels x parameters) and pixel variances.
struct Sensitivity {
    Eigen::MatrixXd d;
    Eigen::VectorXd var;
};

// Differentiates the model numerically: each parameter is moved up and down by h with the others
// held, and the difference is divided by 2h. The central form cancels the first-order error of a
// one-sided step.
Sensitivity sensitivity(const SpotTruth& t, bool rotated, double readNoise) {
    const std::vector<double> p = truthParams(t, rotated);
    const int n = static_cast<int>(p.size());
    const std::vector<double> mu = expectedSpot(t, rotated);
    std::vector<std::vector<double>> d(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        std::vector<double> hi = p, lo = p;
        // The step grows with large parameters and has a floor for small ones: a = 2000 gives
        // 0.02, x0 = 0.3 gives 1e-5, and a parameter of 0 still gets a usable step.
        const double h = 1e-5 * std::max(1.0, std::fabs(p[static_cast<std::size_t>(j)]));
        hi[static_cast<std::size_t>(j)] += h;
        lo[static_cast<std::size_t>(j)] -= h;
        const std::vector<double> mh = expectedSpot(fromParams(hi), rotated);
        const std::vector<double> ml = expectedSpot(fromParams(lo), rotated);
        d[static_cast<std::size_t>(j)].resize(mu.size());
        for (std::size_t i = 0; i < mu.size(); ++i)
            d[static_cast<std::size_t>(j)][i] = (mh[i] - ml[i]) / (2 * h);
    }
    Sensitivity s;
    s.d.resize(static_cast<Eigen::Index>(mu.size()), n);
    s.var.resize(static_cast<Eigen::Index>(mu.size()));
    for (std::size_t i = 0; i < mu.size(); ++i) {
        // A Poisson count has a variance equal to its mean, and independent read noise adds its
        // square: 170 expected counts with 5 rms give 195. This takes shot noise as present, so a
        // NoiseModel without it would need another variance here.
        s.var(static_cast<Eigen::Index>(i)) = mu[i] + readNoise * readNoise;
        for (int j = 0; j < n; ++j)
            s.d(static_cast<Eigen::Index>(i), j) = d[static_cast<std::size_t>(j)][i];
    }
    return s;
}

// Cramer-Rao bound: inverse of the Fisher information of Poisson counts plus
// Gaussian read noise, in the usual Gaussian approximation,
// F = sum over pixels of dmu_j dmu_k / (mu + r^2).
Eigen::MatrixXd cramerRao(const Sensitivity& s) {
    // Each parameter must change the spot in its own way: a zero column or two proportional ones
    // would make F singular. The explicit MatrixXd type forces evaluation here, whereas auto would
    // keep an expression referring to temporaries that are already gone.
    const Eigen::MatrixXd F = s.d.transpose() * s.var.cwiseInverse().asDiagonal() * s.d;
    return F.inverse();
}

// What an unweighted least-squares fit should scatter by on the same noise:
// (J^T J)^-1 J^T V J (J^T J)^-1.
Eigen::MatrixXd leastSquaresCovariance(const Sensitivity& s) {
    // If all pixels had the same variance v, the result would reduce to v * N, which is then also
    // the Cramer-Rao bound. The excess over the bound comes from weighting noisy bright pixels the
    // same as quiet ones.
    const Eigen::MatrixXd N = (s.d.transpose() * s.d).inverse();
    return N * (s.d.transpose() * s.var.asDiagonal() * s.d) * N;
}

// Fits one fixed spot again and again under fresh noise, then sets the scatter of the centre
// beside the two predictions computed from the same truth and read noise.
Precision precision(bool rotated, int trials) {
    NoiseModel noise;
    SpotTruth t;
    t.x0 = 0.3;
    t.y0 = -0.2;
    if (rotated) t.theta = 0.4;
    PatchMaker pm(rotated ? 77 : 76, noise);
    const std::vector<double> mu = expectedSpot(t, rotated);
    // Starting at the truth makes the scatter reflect the noise and not the quality of the start
    // values.
    std::vector<double> start = truthParams(t, rotated);
    double sx = 0, sxx = 0, sy = 0, syy = 0;
    Precision out;
    for (int k = 0; k < trials; ++k) {
        const std::vector<double> img = pm.noisy(mu);
        const SpotFit f = rotated ? fit2dgrot(img, 20, 20, start) : fit2dg(img, 20, 20, start);
        // Failed fits are counted but kept out of the sums, so the spread describes successful
        // fits only.
        if (!f.ok) {
            ++out.failed;
            continue;
        }
        ++out.fits;
        sx += f.coeff[1];
        sxx += f.coeff[1] * f.coeff[1];
        sy += f.coeff[2];
        syy += f.coeff[2] * f.coeff[2];
    }
    // Sample variance from running sums: centres 0.2 and 0.4 give sx = 0.6 and sxx = 0.20, so
    // (0.20 - 0.18) / 1 = 0.02 and a std of 0.141. The scatter is taken about the mean fitted
    // centre, not the truth, so a constant offset does not show in it.
    const double n = out.fits;
    out.stdX0 = std::sqrt((sxx - sx * sx / n) / (n - 1));
    out.stdY0 = std::sqrt((syy - sy * sy / n) / (n - 1));
    const Sensitivity sens = sensitivity(t, rotated, noise.readNoise);
    const Eigen::MatrixXd crb = cramerRao(sens);
    const Eigen::MatrixXd ls = leastSquaresCovariance(sens);
    // The diagonal holds variances, so the root brings them back to pixels for comparison with the
    // measured std.
    out.crbX0 = std::sqrt(crb(1, 1));
    out.crbY0 = std::sqrt(crb(2, 2));
    out.lsX0 = std::sqrt(ls(1, 1));
    out.lsY0 = std::sqrt(ls(2, 2));
    return out;
}

// ---- export for the scipy comparison ---------------------------------------

// CPU time of this process in microseconds.
double cpuMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec * 1e-3;
}

// Best of five passes, CPU time per fit (the same measure the scipy side uses).
template <class F> double microsecondsPerFit(int n, F fit) {
    // Each repetition makes 20 passes over n patches: n = 64 means 1280 fits, so 12800 us comes
    // out as 10 us per fit. Taking the minimum discards repetitions slowed by other load.
    double best = 1e300;
    for (int rep = 0; rep < 5; ++rep) {
        const double t0 = cpuMicroseconds();
        for (int pass = 0; pass < 20; ++pass)
            for (int k = 0; k < n; ++k)
                fit(k);
        best = std::min(best, (cpuMicroseconds() - t0) / (20.0 * n));
    }
    return best;
}

void writeArray(std::ostream& o, const double* v, std::size_t n) {
    o << '[';
    for (std::size_t i = 0; i < n; ++i)
        o << (i ? "," : "") << v[i];
    o << ']';
}
void writeArray(std::ostream& o, const std::vector<double>& v) {
    writeArray(o, v.data(), v.size());
}

int exportPatches(const std::string& path) {
    const Pools& p = pools();
    std::ofstream o(path);
    // 17 significant digits let a double be read back exactly, so the other side fits the same
    // samples.
    o.precision(17);
    o << "{\n\"fit1d\": [";
    for (std::size_t k = 0; k < p.lines.size(); ++k) {
        const LineCase& c = p.lines[k];
        // The window and start values the line fit uses.
        const std::size_t n = c.y.size();
        const double peak = *std::max_element(c.y.begin() + 20, c.y.end() - 20);
        const std::size_t i =
            static_cast<std::size_t>(std::find(c.y.begin(), c.y.end(), peak) - c.y.begin());
        // Half-open window: a peak at 500 gives 480 to 519, which is 40 samples, while a peak at
        // 2571 of 2592 is cut to hi = 2590. It has to follow the window inside fitmygz, or scipy
        // would fit different data.
        const std::size_t lo = i > 20 ? i - 20 : 0, hi = std::min(i + 20, n - 2);
        const LineFit f = fitmygz(c.x, c.y, 20, 170.0);
        o << (k ? ",\n" : "\n") << "{\"x\":";
        writeArray(o, c.x.data() + lo, hi - lo);
        o << ",\"y\":";
        writeArray(o, c.y.data() + lo, hi - lo);
        o << ",\"start\":";
        writeArray(o, {peak, c.x[i], std::fabs(c.x[i + 1] - c.x[i - 1]), 170.0});
        o << ",\"ok\":" << (f.ok ? "true" : "false") << ",\"centre\":" << f.centre
          << ",\"truth\":" << c.centre << "}";
    }
    o << "],\n";
    for (int rot = 0; rot < 2; ++rot) {
        const auto& ss = rot ? p.spots7 : p.spots6;
        o << (rot ? "\"fit2d7\": [" : "\"fit2d6\": [");
        for (std::size_t k = 0; k < ss.size(); ++k) {
            const SpotCase& c = ss[k];
            const SpotFit f =
                rot ? fit2dgrot(c.img, 20, 20, c.start) : fit2dg(c.img, 20, 20, c.start);
            o << (k ? ",\n" : "\n") << "{\"img\":";
            writeArray(o, c.img);
            o << ",\"start\":";
            writeArray(o, c.start);
            o << ",\"ok\":" << (f.ok ? "true" : "false") << ",\"coeff\":";
            writeArray(o, f.coeff);
            o << ",\"truth_x0\":" << c.truth.x0 << ",\"truth_y0\":" << c.truth.y0 << "}";
        }
        // The trailing comma is valid JSON because another member always follows: fit2d7 after
        // fit2d6, then cpp_us.
        o << "],\n";
    }
    const int n = kPool;
    const double t1 = microsecondsPerFit(n, [&](int k) {
        const LineCase& c = p.lines[static_cast<std::size_t>(k)];
        benchmark::DoNotOptimize(fitmygz(c.x, c.y, 20, 170.0));
    });
    const double t6 = microsecondsPerFit(n, [&](int k) {
        const SpotCase& c = p.spots6[static_cast<std::size_t>(k)];
        benchmark::DoNotOptimize(fit2dg(c.img, 20, 20, c.start));
    });
    const double t7 = microsecondsPerFit(n, [&](int k) {
        const SpotCase& c = p.spots7[static_cast<std::size_t>(k)];
        benchmark::DoNotOptimize(fit2dgrot(c.img, 20, 20, c.start));
    });
    o << "\"cpp_us\": {\"fit1d\":" << t1 << ",\"fit2d6\":" << t6 << ",\"fit2d7\":" << t7
      << "}\n}\n";
    // A file that could not be opened leaves the stream in its error state and later output is
    // ignored, so the failure is reported only here, after the fits and timings have run.
    if (!o) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("exported %d patches of each kind to %s\n", n, path.c_str());
    std::printf("RESULT bench_fits_export fit1d_us=%.3f fit2d6_us=%.3f fit2d7_us=%.3f\n", t1, t6,
                t7);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Looked for before anything else, so an export runs no benchmarks and ignores the other
    // options.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--export=", 9) == 0) return exportPatches(argv[i] + 9);
    int trials = 4000;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // Our own option is held back from the benchmark library. Values below 10, and text that
        // atoi reads as 0, become 10 trials.
        if (std::strncmp(argv[i], "--trials=", 9) == 0)
            trials = std::max(10, std::atoi(argv[i] + 9));
        else
            args.push_back(argv[i]);
    }
    int bargc = static_cast<int>(args.size());
    benchmark::Initialize(&bargc, args.data());
    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const Precision p6 = precision(false, trials);
    const Precision p7 = precision(true, trials);
    const double r6x = p6.stdX0 / p6.crbX0, r6y = p6.stdY0 / p6.crbY0;
    const double r7x = p7.stdX0 / p7.crbX0, r7y = p7.stdY0 / p7.crbY0;
    std::printf("\nSpot centre precision, %d noisy spots (a 2000, b 170, sx 1.5, sy 3, "
                "shot noise + 5 counts read noise):\n",
                trials);
    auto show = [](const char* label, const Precision& p) {
        std::printf("  %s x0: std %.5f px, CRB %.5f px, ratio %.3f (unweighted least squares "
                    "predicts %.5f px, ratio %.3f)\n",
                    label, p.stdX0, p.crbX0, p.stdX0 / p.crbX0, p.lsX0, p.lsX0 / p.crbX0);
        std::printf("  %s y0: std %.5f px, CRB %.5f px, ratio %.3f (unweighted least squares "
                    "predicts %.5f px, ratio %.3f); failed fits %d\n",
                    label, p.stdY0, p.crbY0, p.stdY0 / p.crbY0, p.lsY0, p.lsY0 / p.crbY0, p.failed);
    };
    show("six parameters,  ", p6);
    show("seven parameters,", p7);
    // Only a message: the exit status stays 0.
    if (r6x > 1.6 || r7x > 1.6)
        std::printf("  WARNING: centre scatter more than 1.6 x the Cramer-Rao bound\n");

    // Gives -1 for a benchmark that did not run, for instance one left out by --benchmark_filter.
    auto us = [&](const char* name) {
        auto it = reporter.microseconds.find(name);
        return it == reporter.microseconds.end() ? -1.0 : it->second;
    };
    std::printf("RESULT bench_fits fit1d_us=%.3f fit2d6_us=%.3f fit2d7_us=%.3f "
                "crb_ratio_x0_6=%.3f crb_ratio_y0_6=%.3f crb_ratio_x0_7=%.3f crb_ratio_y0_7=%.3f "
                "ls_ratio_x0_6=%.3f ls_ratio_x0_7=%.3f trials=%d\n",
                us("BM_Fit1D"), us("BM_Fit2D6"), us("BM_Fit2D7"), r6x, r6y, r7x, r7y,
                p6.lsX0 / p6.crbX0, p7.lsX0 / p7.crbX0, trials);
    return 0;
}
