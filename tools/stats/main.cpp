// vekwave-stats: frequency-stability table of a vekwave record file or of
// plain numbers, one per line.
#include "analysis/numtext.h"
#include "analysis/stabilityseries.h"
#include "stats/series.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

namespace {

// Goes to standard output when asked for with --help, and to standard error after a bad command
// line.
const char* const kUsage =
    "usage: vekwave-stats [--tau0 S] [--taus M1,M2,...] [--column N] [--unit U] [--absolute]\n"
    "                     [FILE]\n"
    "\n"
    "Prints the Allan deviation (adev), overlapping Allan deviation (oadev) and modified\n"
    "Allan deviation (mdev) of the readings in FILE (or standard input), tab-separated with a\n"
    "header row: tau_s, n (terms of the overlapping variance), adev, oadev, mdev, and the\n"
    "one-sigma (68.3 %) interval of adev (adev_lo, adev_hi; chi-squared, white frequency\n"
    "noise). The standard deviation and the linear drift go to standard error.\n"
    "\n"
    "FILE is a vekwave record file or one number per line. The readings of a record file are\n"
    "averaged into the slots of an even time grid: the median interval of its time stamps,\n"
    "doubled until almost every slot holds a reading. A line repeating the time and value of\n"
    "the line before (a reading written again before a new one came) counts once. A pause of\n"
    "up to 10 slots stays in its run as empty slots: an average over a block of slots takes\n"
    "the readings the block holds and counts when they fill at least three quarters of it\n"
    "(the extra white noise of the fewer readings taken out), and n and the intervals count\n"
    "the terms so formed. Longer pauses, reconnections and header lines split the readings\n"
    "into runs that are never compared with each other. The drift is one straight line\n"
    "through all readings.\n"
    "\n"
    "  --tau0 S       interval of plain numbers in seconds (default 1); for a record file the\n"
    "                 grid's slot width\n"
    "  --taus LIST    averaging factors m (tau = m * tau0), comma-separated; default octaves\n"
    "  --column N     column of a record file to analyse (default 2, the reading)\n"
    "  --unit U       unit of the readings when the file does not name it: nm vac, nm air,\n"
    "                 nm raw, nm, THz or cm-1. Readings in a known unit are turned into\n"
    "                 fractional frequency; in an unknown one they are analysed as they are\n"
    "  --absolute     deviations in pm (wavelengths; a rising wavelength is positive) or MHz\n"
    "                 (frequencies, wavenumbers) instead of fractional frequency\n"
    "  -h, --help     this text\n"
    "\n"
    "Exit status: 0 table printed, 1 too few readings, 2 bad command line or unreadable file.\n";

// Returns the exit status, so that main can report a problem and leave in one statement.
int usageError(const std::string& what) {
    std::cerr << "vekwave-stats: " << what << "\n" << kUsage;
    return 2;
}

// A number typed on the command line, read by the program's one number reader.
bool readNumber(const std::string& s, double& out) {
    // When the text is not a number, out keeps its old value; callers must test the result before
    // using it.
    const std::optional<double> v = parseNumber(s);
    if (v) out = *v;
    return v.has_value();
}

} // namespace

// Options are parsed first, then the readings are read, put on an even grid and turned into the
// table. Only the table goes to standard output; the summary and messages go to standard error, so
// the output can be piped into another program.
int main(int argc, char** argv) {
    stats::ReadOptions ropt;
    // Stays empty without --taus, which is how stabilityTable is asked for its default factors.
    std::vector<std::size_t> factors;
    std::string unit, path;
    bool absolute = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument whatever it looks like and advances i, so the loop does not read
        // it again as an option. In "--tau0 --unit" the text "--unit" becomes the value and is
        // then refused as a number.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--tau0") {
            double t = 0;
            if (!value(v) || !readNumber(v, t) || t <= 0)
                return usageError("--tau0 takes a positive number of seconds");
            ropt.tau0 = t;
        } else if (a == "--taus") {
            if (!value(v)) return usageError("--taus takes a list of whole numbers");
            std::size_t pos = 0;
            // For "1,2,4" pos goes 0, 2, 4. The <= lets the empty item after a trailing comma
            // reach the number check instead of being dropped unseen.
            while (pos <= v.size()) {
                const auto comma = v.find(',', pos);
                const std::string item = v.substr(pos, comma - pos);
                double m = 0;
                // The upper limit lies far below 2^53, up to which a double holds whole numbers
                // exactly, so the test against floor is meaningful and the conversion loses
                // nothing.
                if (!readNumber(item, m) || m < 1 || m != std::floor(m) || m > 1e12)
                    return usageError("--taus: \"" + item + "\" is not a whole number >= 1");
                factors.push_back(static_cast<std::size_t>(m));
                if (comma == std::string::npos) break;
                pos = comma + 1;
            }
        } else if (a == "--column") {
            double c = 0;
            // Column 1 is refused because readSeries takes the first field as the time stamp.
            if (!value(v) || !readNumber(v, c) || c < 2 || c != std::floor(c) || c > 1000)
                return usageError("--column takes a whole number from 2 to 1000");
            ropt.column = static_cast<int>(c);
        } else if (a == "--unit") {
            if (!value(unit)) return usageError("--unit takes a unit name");
            // Checked here so that a mistyped unit stops the program even when the file names its
            // own and this one would go unused.
            if (stats::quantityOf(unit) == stats::Quantity::Unknown)
                return usageError("--unit: unknown unit \"" + unit + "\"");
        } else if (a == "--absolute") {
            absolute = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return usageError("unknown option " + a);
        } else if (path.empty()) {
            path = a;
        } else {
            return usageError("only one file may be given");
        }
    }

    std::ifstream file;
    // No name and "-" both leave the file unopened, and the is_open() test below then selects
    // standard input.
    if (!path.empty() && path != "-") {
        file.open(path);
        if (!file) {
            std::cerr << "vekwave-stats: unable to open " << path << "\n";
            return 2;
        }
    }
    std::istream& in = file.is_open() ? static_cast<std::istream&>(file) : std::cin;
    const stats::ReadResult rr = stats::readSeries(in, ropt);
    // An empty error text means success. Any error ends the run before output starts, even if some
    // readings had already been collected.
    if (!rr.error.empty()) {
        std::cerr << "vekwave-stats: " << (path.empty() ? "-" : path) << ": " << rr.error << "\n";
        return 2;
    }
    const stats::Series& s = rr.series;
    // The unit in the file's header wins and --unit only fills a gap: a header with "nm air" stays
    // nm air under --unit THz. A header unit that is not recognised is also kept, and the readings
    // are then analysed as they are.
    const std::string unitName = s.unit.empty() ? unit : s.unit;
    const stats::Quantity q = stats::quantityOf(unitName);

    // t and v run in parallel, and breaks holds indices into both, so the three must be passed on
    // unaltered together.
    stability::SeriesInput si;
    si.t = s.t;
    si.v = s.v;
    si.breaks = s.breaks;
    si.timed = s.timed;
    si.tau0 = ropt.tau0;
    si.quantity = q;
    si.absolute = absolute;
    const stability::GridSeries g = stability::gridSeries(si);
    // From here on the grid's own slot width counts, not the option, since for a record file it
    // can be derived from the time stamps.
    const double tau0 = g.tau0;
    const std::vector<double>& y = g.y;
    const std::vector<stability::Run>& runs = g.runs;
    const auto table = stability::stabilityTable(y, runs, tau0, factors);

    // For an unknown quantity --absolute has no effect on this label.
    const std::string what = q == stats::Quantity::Unknown
                                 ? "readings as they are"
                                 : (absolute ? stats::absoluteUnit(q) : "fractional frequency");
    // Empty slots are kept in y as non-finite values, so the number of slots can exceed the number
    // of readings. Each run covers begin up to, but not including, end.
    std::size_t empty = 0;
    for (const stability::Run& r : runs)
        for (std::size_t i = r.begin; i < r.end; ++i)
            if (!std::isfinite(y[i])) ++empty;
    std::cerr << "# " << s.v.size() << " readings in " << runs.size() << " run(s) with " << empty
              << " empty slot(s), tau0 " << tau0 << " s, unit \"" << unitName
              << "\", deviations in " << what << "\n";
    // This line and the drift line are left out altogether when no value can be formed.
    if (const auto sd = stability::stdev(y, runs))
        std::cerr << "# standard deviation " << *sd << "\n";
    if (const auto d = stability::driftRate(g.t, y, runs))
        std::cerr << "# drift " << *d << " per second\n";

    // Printed even if no rows follow, so a reader of the output finds the header also when the
    // exit status is 1.
    std::printf("tau_s\tn\tadev\toadev\tmdev\tadev_lo\tadev_hi\n");
    // A missing value becomes an empty field, which keeps seven columns in each row. 1.5e-9 is
    // written as 1.5000000e-09; the longest finite result has 15 characters and fits the buffer
    // easily.
    auto num = [](const std::optional<double>& v) {
        char buf[32];
        if (!v) return std::string("");
        std::snprintf(buf, sizeof buf, "%.7e", *v);
        return std::string(buf);
    };
    // The interval is printed only where adev itself exists. The temporary strings behind c_str()
    // live until printf returns.
    for (const auto& p : table)
        std::printf("%g\t%zu\t%s\t%s\t%s\t%s\t%s\n", p.tau, p.n, num(p.adev).c_str(),
                    num(p.oadev).c_str(), num(p.mdev).c_str(),
                    p.adev ? num(p.adevCi.lo).c_str() : "", p.adev ? num(p.adevCi.hi).c_str() : "");
    if (table.empty()) {
        std::cerr << "vekwave-stats: too few readings for any averaging time\n";
        return 1;
    }
    return 0;
}
