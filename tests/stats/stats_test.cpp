#include "stats/series.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

using namespace stats;

namespace {

ReadResult read(const std::string& text, ReadOptions opt = {}) {
    std::istringstream in(text);
    return readSeries(in, opt);
}

struct ToolRun {
    int status = -1;
    std::string out, err;
};

ToolRun runStats(const QStringList& args) {
    QProcess p;
    p.start(QString(VEK_BIN_DIR) + "/vekwave-stats", args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

// Table rows keyed by tau: columns of the tool's output.
std::vector<std::vector<std::string>> rows(const std::string& out) {
    std::vector<std::vector<std::string>> r;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream ls(line);
        std::string cell;
        while (std::getline(ls, cell, '\t'))
            f.push_back(cell);
        r.push_back(f);
    }
    return r;
}

} // namespace

TEST(StatsSeries, RecordFileWithStampsMidnightAndUnit) {
    const std::string text = "Time\tWavelength (nm vac)\tWidth (pm)\tTemperature\tPressure\n"
                             "23:59:58.500\t780.241000\t0.5\t21.000\t1000.00\n"
                             "23:59:59.500\t780.241100\t0.5\t21.000\t1000.00\n"
                             "00:00:00.500\t780.241200\t0.5\t21.000\t1000.00\n"
                             "26-12-15 00:00:01.123456\n"
                             "00:00:03.500\t780.241300\t0.5\t21.000\t1000.00\n"
                             "00:00:04.500\tnan\t0.5\t21.000\t1000.00\n"
                             "00:00:05.500\t780.241400\t0.5\t21.000\t1000.00\n";
    const auto r = read(text);
    ASSERT_EQ(r.error, "");
    const Series& s = r.series;
    EXPECT_EQ(s.unit, "nm vac");
    EXPECT_TRUE(s.timed);
    ASSERT_EQ(s.v.size(), 5u);
    EXPECT_DOUBLE_EQ(s.v[4], 780.2414);
    // Seconds since the first reading; past midnight the clock keeps
    // counting up.
    EXPECT_DOUBLE_EQ(s.t[0], 0.0);
    EXPECT_DOUBLE_EQ(s.t[2] - s.t[1], 1.0);
    EXPECT_DOUBLE_EQ(s.t[4], 7.0);
    // The stamp and the unreadable reading each start a new stretch.
    EXPECT_EQ(s.breaks, (std::vector<std::size_t>{3, 4}));

    const auto c4 = read(text, ReadOptions{4, {}});
    EXPECT_DOUBLE_EQ(c4.series.v[0], 21.0);
    EXPECT_EQ(c4.series.unit, "");
}

TEST(StatsSeries, ARepeatedLineCountsOnce) {
    // The display step wrote the 10:00:00.100 reading again before the next
    // one came; the same time with another value, or the same value at
    // another time, are readings of their own.
    const auto r = read("Time\tWavelength (nm vac)\n"
                        "10:00:00.100\t780.241000\n"
                        "10:00:00.100\t780.241000\n"
                        "10:00:00.100\t780.241001\n"
                        "10:00:00.200\t780.241001\n"
                        "Time\tWavelength (nm vac)\n"
                        "10:00:00.200\t780.241001\n");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.series.v, (std::vector<double>{780.241, 780.241001, 780.241001, 780.241001}));
    // After a header the line starts a new stretch and is kept.
    EXPECT_EQ(r.series.breaks, (std::vector<std::size_t>{3}));
}

TEST(StatsSeries, ErrorsNameTheLine) {
    const auto change = read("Time\tWavelength (nm vac)\tWidth\n"
                             "10:00:00.000\t780.2\t1\n"
                             "Time\tWavelength (THz)\tWidth\n");
    EXPECT_EQ(change.error,
              "line 3: the unit changes from \"nm vac\" to \"THz\"; analyse each part on its own");
    EXPECT_EQ(read("Time\tWavelength (nm vac)\n", ReadOptions{5, {}}).error,
              "line 1: the header has no column 5");
}

TEST(StatsSeries, PlainNumbersTakeTheGivenInterval) {
    const auto r = read("1.5\n2.5\n\n# note\n3.5e0\n", ReadOptions{2, 0.25});
    ASSERT_EQ(r.series.v.size(), 3u);
    EXPECT_FALSE(r.series.timed);
    EXPECT_DOUBLE_EQ(r.series.t[2], 0.5);
}

TEST(StatsSeries, FractionalFrequencyAndAbsoluteScale) {
    // 780 nm and 780.001 nm: frequencies c/780 and c/780.001, mean between.
    const auto f = toFractional({780.0, 780.001}, Quantity::Wavelength);
    ASSERT_EQ(f.y.size(), 2u);
    const double nu1 = 1 / 780.0, nu2 = 1 / 780.001, mean = (nu1 + nu2) / 2;
    EXPECT_NEAR(f.y[0], nu1 / mean - 1, 1e-15);
    EXPECT_GT(f.y[0], 0.0); // shorter wavelength, higher frequency
    EXPECT_NEAR(f.reference, 1 / mean, 1e-9);
    // One part in 10^9 of 780 nm is 0.78 fm = 7.8e-4 pm; of 384 THz, 0.384 MHz.
    EXPECT_NEAR(1e-9 * absoluteScale(Quantity::Wavelength, 780.0), 7.8e-4, 1e-12);
    EXPECT_NEAR(1e-9 * absoluteScale(Quantity::Frequency, 384.0), 0.384, 1e-12);
    // 13000 cm-1 is 389.73 THz.
    EXPECT_NEAR(1e-9 * absoluteScale(Quantity::Wavenumber, 13000.0), 0.38973, 1e-5);
    EXPECT_EQ(quantityOf("cm-1"), Quantity::Wavenumber);
    EXPECT_EQ(quantityOf("nm air"), Quantity::Wavelength);
    EXPECT_EQ(quantityOf("pm"), Quantity::Unknown);
}

TEST(StatsTool, PublishedTestDataSet) {
    // The frequency-stability literature's 1000-point test set: n0 = 1234567890,
    // n(i+1) = 16807 n(i) mod 2147483647, readings n(i) / 2147483647 for
    // i = 0 .. 999, with its published deviations at tau = 1, 10, 100.
    QTemporaryDir dir;
    const std::string path = dir.filePath("nbs.txt").toStdString();
    {
        std::ofstream f(path);
        std::uint64_t n = 1234567890;
        for (int i = 0; i < 1000; ++i) {
            f.precision(17);
            f << double(n) / 2147483647.0 << "\n";
            n = (16807 * n) % 2147483647ULL;
        }
    }
    const ToolRun r = runStats({"--taus", "1,10,100", QString::fromStdString(path)});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto t = rows(r.out);
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0], (std::vector<std::string>{"tau_s", "n", "adev", "oadev", "mdev", "adev_lo",
                                              "adev_hi"}));
    struct Published {
        const char* tau;
        double adev, oadev, mdev;
    };
    const Published pub[] = {{"1", 2.922319e-01, 2.922319e-01, 2.922319e-01},
                             {"10", 9.965736e-02, 9.159953e-02, 6.172376e-02},
                             {"100", 3.897804e-02, 3.241343e-02, 2.170921e-02}};
    for (int i = 0; i < 3; ++i) {
        const auto& row = t[i + 1];
        ASSERT_EQ(row.size(), 7u);
        EXPECT_EQ(row[0], pub[i].tau);
        EXPECT_NEAR(std::stod(row[2]), pub[i].adev, 1e-4 * pub[i].adev) << pub[i].tau;
        EXPECT_NEAR(std::stod(row[3]), pub[i].oadev, 1e-4 * pub[i].oadev) << pub[i].tau;
        EXPECT_NEAR(std::stod(row[4]), pub[i].mdev, 1e-4 * pub[i].mdev) << pub[i].tau;
        EXPECT_LT(std::stod(row[5]), std::stod(row[2]));
        EXPECT_GT(std::stod(row[6]), std::stod(row[2]));
    }
    EXPECT_EQ(t[1][1], "999"); // overlapping terms at m = 1
}

TEST(StatsTool, AbsoluteDriftHasTheWavelengthsSign) {
    // A wavelength rising by 1 pm per second: +1 pm/s in pm; in fractional
    // frequency the drift is negative (the frequency falls).
    QTemporaryDir dir;
    const QString path = dir.filePath("rising.dat");
    {
        std::ofstream f(path.toStdString());
        f << "Time\tWavelength (nm vac)\tWidth (pm)\tTemperature (C)\tPressure (hPa)\n";
        for (int i = 0; i < 40; ++i)
            f << "12:00:" << (i < 10 ? "0" : "") << i << ".000\t" << std::fixed << 780.0 + 0.001 * i
              << "\t0.5\t21.000\t1000.00\n";
    }
    auto drift = [](const std::string& err) {
        const auto at = err.find("# drift ");
        return at == std::string::npos ? 0.0 : std::stod(err.substr(at + 8));
    };
    const ToolRun pm = runStats({"--absolute", path});
    ASSERT_EQ(pm.status, 0) << pm.err;
    EXPECT_NEAR(drift(pm.err), 1.0, 1e-4) << pm.err;
    const ToolRun fr = runStats({path});
    ASSERT_EQ(fr.status, 0) << fr.err;
    EXPECT_NEAR(drift(fr.err), -1e-3 / 780.0, 1e-9) << fr.err;
}

TEST(StatsTool, PausesOfAFewSlotsKeepOneRunAndTheWholeDrift) {
    // A record at 0.1 s for 120 s with a pause of 0.4 s every 5 s; inside
    // each stretch the wavelength falls by 0.5 pm/s, across each pause it
    // steps up, 0.8 pm/s overall. One run, averaging times to a minute, and
    // the drift of the whole record.
    QTemporaryDir dir;
    const QString path = dir.filePath("paused.dat");
    {
        std::ofstream f(path.toStdString());
        f << "Time\tWavelength (nm vac)\tWidth (pm)\tTemperature (C)\tPressure (hPa)\n";
        char line[128];
        int ms = 0, start = 0;
        while (ms < 120000) {
            if (ms - start >= 5000) {
                ms += 400;
                start = ms;
            }
            const double pm = 0.8 * start / 1000.0 + 0.5 * (2.5 - (ms - start) / 1000.0);
            std::snprintf(line, sizeof line, "12:%02d:%02d.%03d\t%.6f\t0.5\t21.000\t1000.00\n",
                          ms / 60000, ms / 1000 % 60, ms % 1000, 780.0 + pm / 1000.0);
            f << line;
            ms += 100;
        }
    }
    const ToolRun r = runStats({"--absolute", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(" in 1 run(s) with "), std::string::npos) << r.err;
    const auto at = r.err.find("# drift ");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NEAR(std::stod(r.err.substr(at + 8)), 0.8, 0.05) << r.err;
    const auto t = rows(r.out);
    ASSERT_GE(t.size(), 2u);
    EXPECT_GE(std::stod(t.back()[0]), 51.2) << r.out;
}

TEST(StatsTool, CommandLineAndInputErrors) {
    struct Case {
        QStringList args;
        int status;
        const char* says;
    };
    QTemporaryDir dir;
    const QString shortFile = dir.filePath("short.txt");
    std::ofstream(shortFile.toStdString()) << "1\n";
    const Case cases[] = {
        {{"--tau0", "nan"}, 2, "--tau0 takes a positive number of seconds"},
        {{"--taus", "1,x"}, 2, "\"x\" is not a whole number"},
        {{"--unit", "furlong"}, 2, "unknown unit"},
        {{"--bogus"}, 2, "unknown option --bogus"},
        {{dir.filePath("missing.txt")}, 2, "unable to open"},
        {{shortFile}, 1, "too few readings"},
    };
    for (const Case& c : cases) {
        const ToolRun r = runStats(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.join(' ').toStdString();
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(runStats({"--help"}).status, 0);
}
