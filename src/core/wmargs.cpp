/*
 * Turns the program's arguments into settings and combines them with the configuration file.
 * parseCommandLine() matches arguments against the table in options(), and store() checks each
 * value and puts it in a CmdLine without touching the instrument state. wmargs() first ends the
 * run for help or an error, then lets ParseConfig() work on the Wmv, and last calls
 * applyCommandLine(), so that options override the file. The order matters also because some
 * options take a missing part, such as a port, from what the file left.
 */
#include "core/wmargs.h"

#include "core/config.h"
#include "core/config_values.h"
#include "core/publishconfig.h"
#include "core/serversettings.h"
#include "core/webconfig.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cmath>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace {

enum class Arg { Flag, Text, Integer, Real };

// The last row of the sensor (1944 rows).
constexpr int kLastSensorRow = 1943;

// One row of the option table. The name lacks just the first dash, so a long option keeps its
// second: --mqtt is stored as "-mqtt". A null metavar means that the usage text shows no value.
struct OptionSpec {
    const char* name; // without the dash
    const char* metavar;
    const char* help;
    Arg arg;
};

// Table order is the order of the usage text. A new row is recognised at once, but its value is
// dropped silently until store() has a branch for its name and applyCommandLine() uses the field.
const std::vector<OptionSpec>& options() {
    static const std::vector<OptionSpec> table{
        {"c", "C", "Config file", Arg::Text},
        {"d", "D", "Debug (non-zero for detailed data recording)", Arg::Text},
        {"ip", "IP", "IP address for wavemeter device", Arg::Text},
        {"l", nullptr, "Log errors to file", Arg::Flag},
        {"m", "M", "Maximum exposure time (ms)", Arg::Real},
        {"p", "P", "TCP/IP port or USB COM channel", Arg::Integer},
        {"ps", "PS", "Server TCP/IP port", Arg::Integer},
        {"pa", "PA", "Server listening address", Arg::Text},
        {"r", "R", "Sensor row", Arg::Integer},
        {"s", "S", "Simulation wavelength", Arg::Real},
        {"t", "T", "IP timeout multiplier (usually 1, larger for slow links)", Arg::Real},
        {"u", nullptr, "USB enable", Arg::Flag},
        {"f", "F", "PKS for calibration (y/n)", Arg::Text},
        {"w", "W", "HighFinesse for calibration (y/n)", Arg::Text},
        {"-headless", nullptr, "Run without a window: measure, record, serve and publish",
         Arg::Flag},
        {"-mqtt", "HOST[:PORT]", "Publish readings to this MQTT broker", Arg::Text},
        {"-http", "[ADDR:]PORT", "Serve the web page, JSON API and /metrics on this port",
         Arg::Text},
        {"-record", "FILE", "Record into FILE from the start (appended to)", Arg::Text},
        {"-server-control", "WHO",
         "Who may steer through the server: all, local, or addresses and subnets", Arg::Text},
    };
    return table;
}

const OptionSpec* findOption(const std::string& name) {
    for (const OptionSpec& o : options())
        if (name == o.name) return &o;
    return nullptr;
}

// Tells "-633.5" from an option, so that it can serve as the value of -s. An option whose name
// read as a negative number could therefore not be reached.
bool looksLikeNegativeNumber(const std::string& s) {
    return s.size() > 1 && s[0] == '-' && parseNumber(s).has_value();
}

// The values an integer option accepts (0: not given); nullptr when v is one
// of them, else the range in words.
const char* integerRange(const std::string& n, int v) {
    if ((n == "p" || n == "ps") && !(v >= 0 && v <= 65535)) return "a port from 1 to 65535";
    if (n == "r" && !(v >= 0 && v <= kLastSensorRow)) return "a sensor row from 1 to 1943";
    return nullptr;
}

// Gives the allowed range in words when v lies outside it, and null when v fits or the option has
// no limit. The conditions are negated as a whole so that a NaN, which fails both comparisons, is
// refused too.
const char* realRange(const std::string& n, double v) {
    if (n == "t" && !(v >= kMinTimeoutMultiplier && v <= kMaxTimeoutMultiplier))
        return kTimeoutMultiplierRange;
    if (n == "m" && !(v >= 0 && v <= kMaxExposureMs)) return kExposureRange;
    return nullptr;
}

// Stores one option's value; false with `error` set when it is not of the type.
bool store(CmdLine& cl, const OptionSpec& o, const std::string& value, std::string& error) {
    const std::string n = o.name;
    switch (o.arg) {
    case Arg::Flag:
        if (n == "l")
            cl.l = true;
        else if (n == "u")
            cl.u = true;
        else if (n == "-headless")
            cl.headless = true;
        return true;
    case Arg::Text:
        if (n == "c")
            cl.c = value;
        else if (n == "d")
            cl.d = value;
        else if (n == "ip")
            cl.ip = value;
        else if (n == "pa")
            cl.pa = value;
        else if (n == "f")
            cl.f = value;
        else if (n == "w")
            cl.w = value;
        else if (n == "-mqtt") {
            // The parsed parts are thrown away and the text is kept. applyCommandLine() parses it
            // again after the configuration file has been read, because a missing port is then
            // taken from there.
            if (!parseHostPort(value)) {
                error = "argument --mqtt: invalid broker address: '" + value + "'";
                return false;
            }
            cl.mqtt = value;
        } else if (n == "-http") {
            if (!parseHttpOption(value)) {
                error = "argument --http: invalid port or address: '" + value + "'";
                return false;
            }
            cl.http = value;
        } else if (n == "-record") {
            if (value.empty()) {
                error = "argument --record: expected a file name, not an empty text";
                return false;
            }
            cl.record = value;
        } else if (n == "-server-control") {
            if (!parseServerControl(value)) {
                error = "argument --server-control: expected all, local, or a list of addresses "
                        "and subnets: '" +
                        value + "'";
                return false;
            }
            cl.server_control = value;
        }
        return true;
    case Arg::Integer: {
        const auto v = parseInteger(value);
        if (!v) {
            error = "argument -" + n + ": invalid int value: '" + value + "'";
            return false;
        }
        if (const char* range = integerRange(n, *v)) {
            error = "argument -" + n + ": value '" + value + "' out of range (" + range + ")";
            return false;
        }
        if (n == "p")
            cl.p = *v;
        else if (n == "ps")
            cl.ps = *v;
        else if (n == "r")
            cl.r = *v;
        return true;
    }
    case Arg::Real: {
        const auto v = parseNumber(value);
        if (!v) {
            error = "argument -" + n + ": invalid float value: '" + value + "'";
            return false;
        }
        if (const char* range = realRange(n, *v)) {
            error = "argument -" + n + ": value '" + value + "' out of range (" + range + ")";
            return false;
        }
        if (n == "m")
            cl.m = *v;
        else if (n == "s")
            cl.s = *v;
        else if (n == "t")
            cl.t = *v;
        return true;
    }
    }
    return false;
}

} // namespace

// Walks the arguments once, from left to right. Help and a bad or missing value return at once,
// while unknown arguments are collected and reported together at the end. After an error args
// still holds what was stored before it, so callers must test outcome first.
CmdLineParse parseCommandLine(const std::vector<std::string>& args) {
    CmdLineParse res;
    std::vector<std::string> unrecognized;
    auto fail = [&res](const std::string& why) {
        res.outcome = CmdLineParse::Outcome::Error;
        res.error = why;
        return res;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            res.outcome = CmdLineParse::Outcome::Help;
            res.args.h = true;
            return res;
        }
        // There are no positional arguments, so plain words, a lone dash, "--" and negative
        // numbers all end up unrecognised.
        if (a.size() < 2 || a[0] != '-' || a == "--" || looksLikeNegativeNumber(a)) {
            unrecognized.push_back(a);
            continue;
        }
        // Removing one dash leaves the form used in the table. "--http=8080" becomes the name
        // "-http" with the inline value "8080".
        std::string name = a.substr(1);
        std::optional<std::string> inlineValue;
        if (const std::size_t eq = name.find('='); eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const OptionSpec* o = findOption(name);
        // Tried after the full name has failed, so that "-ps" is the server port and not -p with
        // the value "s".
        if (!o && !inlineValue && name.size() > 1) {
            // One-letter option with its value attached ("-p7"), or combined flags ("-lu").
            const OptionSpec* first = findOption(name.substr(0, 1));
            if (first && first->arg != Arg::Flag) {
                o = first;
                inlineValue = name.substr(1);
            } else if (first) {
                // All letters are checked before one is stored. In "-lp7" the p is not a flag, so
                // nothing is set and the argument is reported as unrecognised. The check also
                // guarantees that the lookups below are not null.
                bool allFlags = true;
                for (char ch : name) {
                    const OptionSpec* f = findOption(std::string(1, ch));
                    allFlags = allFlags && f && f->arg == Arg::Flag;
                }
                if (allFlags) {
                    std::string unused;
                    for (char ch : name)
                        store(res.args, *findOption(std::string(1, ch)), "", unused);
                    continue;
                }
            }
        }
        if (!o) {
            unrecognized.push_back(a);
            continue;
        }
        if (o->arg == Arg::Flag) {
            if (inlineValue)
                return fail("argument -" + std::string(o->name) + ": ignored explicit argument '" +
                            *inlineValue + "'");
            std::string unused;
            store(res.args, *o, "", unused);
            continue;
        }
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else {
            // The next argument is the value unless it looks like an option. A lone "-" is
            // accepted, and so is a negative number, as in "-s -633".
            if (i + 1 >= args.size() || (args[i + 1].size() > 1 && args[i + 1][0] == '-' &&
                                         !looksLikeNegativeNumber(args[i + 1])))
                return fail("argument -" + std::string(o->name) + ": expected one argument");
            value = args[++i];
        }
        std::string error;
        if (!store(res.args, *o, value, error)) return fail(error);
    }
    if (!unrecognized.empty()) {
        std::string list;
        for (const std::string& u : unrecognized)
            list += (list.empty() ? "" : " ") + u;
        return fail("unrecognized arguments: " + list);
    }
    return res;
}

std::string usageLine(const std::string& prog) {
    std::string line = "usage: " + prog + " [-h]";
    for (const OptionSpec& o : options()) {
        line += " [-" + std::string(o.name);
        if (o.metavar) line += " " + std::string(o.metavar);
        line += "]";
    }
    return line;
}

std::string usageText(const std::string& prog, const std::string& version) {
    std::ostringstream out;
    out << usageLine(prog) << "\n\n"
        << "Vekonis Wavemeter v" << version << "\n\n"
        << "options:\n";
    auto entry = [&out](const std::string& left, const std::string& help) {
        out << "  " << left;
        // Help texts start at column 14, counting the indent of 2. "-c C" gets 8 blanks, while
        // "--mqtt HOST[:PORT]", with 18 characters, pushes its help to the next line.
        const std::size_t column = 14;
        if (left.size() + 2 < column)
            out << std::string(column - left.size() - 2, ' ');
        else
            out << "\n" << std::string(column, ' ');
        out << help << "\n";
    };
    entry("-h, --help", "show this help message and exit");
    for (const OptionSpec& o : options())
        entry("-" + std::string(o.name) + (o.metavar ? " " + std::string(o.metavar) : ""), o.help);
    return out.str();
}

// Copies the given options into wmv, and the server rule into serverSettings(). Absent options
// leave their fields alone, so this has to run after the configuration file is read. Where a text
// is parsed here, a failed parse leaves the setting unchanged.
void applyCommandLine(Wmv& wmv, const CmdLine& a) {
    if (a.d)
        if (const auto d = parsePrefixedInt(*a.d)) wmv.debug = *d;
    if (a.w)
        if (const auto v = parseYesNo(*a.w)) wmv.useWLM = *v;
    if (a.f)
        if (const auto v = parseYesNo(*a.f)) wmv.usePKS = *v;
    // Zero stands for not given, as it does for -r, -p and -ps below.
    if (a.m && *a.m != 0.0) {
        wmv.maxshutter = *a.m;
        wmv.maxshutter_from_cmd_line = *a.m;
    }
    if (a.r && *a.r != 0) {
        wmv.row = *a.r;
        wmv.rowstart = *a.r;
        wmv.row_from_cmd_line = *a.r;
    }
    if (a.p && *a.p != 0) wmv.port = *a.p;
    if (a.ps && *a.ps != 0) wmv.server_port = *a.ps;
    if (a.pa) wmv.server_address = *a.pa;
    if (a.ip) // "0" or nothing: no address
        wmv.ip = (*a.ip == "0" || a.ip->empty()) ? std::nullopt : std::optional<std::string>(*a.ip);
    if (a.t) wmv.timeout_multiplier = *a.t;
    if (a.s) {
        // The sign selects the ramp: -633 simulates 633 with simramp set. A positive value does
        // not clear a simramp that was set earlier.
        wmv.simulate = std::fabs(*a.s);
        if (*a.s < 0) wmv.simramp = true;
    }
    // Tests wmv rather than the option, so a simulation already set there also switches the
    // automatic row and shutter off.
    if (wmv.simulate != 0.0) {
        wmv.autorow = false;
        wmv.autoshutter = false;
    }
    // The port already in wmv is the default, so "--mqtt broker" changes the host alone.
    if (a.mqtt)
        if (const auto hp = parseHostPort(*a.mqtt, wmv.publish.port)) {
            wmv.publish.host = hp->host;
            wmv.publish.port = hp->port;
        }
    if (a.http)
        if (const auto web = parseHttpOption(*a.http)) {
            wmv.web.port = web->port;
            // For a bare port the parsed address is just the built-in default, and copying it
            // would overwrite the one already configured.
            if (a.http->find(':') != std::string::npos) wmv.web.address = web->address;
        }
    if (a.headless) wmv.headless = true;
    if (a.record) wmv.recordfile = *a.record;
    if (a.server_control)
        if (const auto c = parseServerControl(*a.server_control)) serverSettings().control = *c;
    if (a.u) {
        wmv.usb = true;
        // -p doubles as the COM channel: -u with -p 7 gives "COM7". The same 7 has also gone to
        // wmv.port above.
        if (a.p && *a.p != 0) wmv.usb_port = "COM" + std::to_string(*a.p);
    }
}

std::optional<std::string> redirectErrorsToTempFile() {
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("vekwave_errors_XXXXXX.txt")));
    // The file must outlive the QTemporaryFile object, which would otherwise delete it on leaving
    // this function.
    file.setAutoRemove(false);
    if (!file.open()) return std::nullopt;
    // Flushed first so that text already buffered still goes to the old destination.
    std::cerr.flush();
    std::fflush(stderr);
    // dup2 gives the standard error descriptor its own reference to the open file, so writing goes
    // on after the destructor closes the original handle.
    if (::dup2(file.handle(), STDERR_FILENO) < 0) return std::nullopt;
    return QDir::toNativeSeparators(file.fileName()).toStdString();
}

// Maps a parse result to an exit status: 0 for help, written to out, and 2 for an error, written
// to err. An empty result means that the program goes on.
std::optional<int> endByCommandLine(const CmdLineParse& parsed, const std::string& prog,
                                    const std::string& version, std::ostream& out,
                                    std::ostream& err) {
    if (parsed.outcome == CmdLineParse::Outcome::Help) {
        out << usageText(prog, version);
        return 0;
    }
    if (parsed.outcome == CmdLineParse::Outcome::Error) {
        err << usageLine(prog) << "\n" << prog << ": error: " << parsed.error << "\n";
        return 2;
    }
    return std::nullopt;
}

namespace {

std::vector<std::string> argumentsOf(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return args;
}

std::string programName(int argc, char** argv) {
    return argc > 0 ? QFileInfo(argv[0]).fileName().toStdString() : "vekwave";
}

} // namespace

// Works without a Wmv or the configuration file, so a caller can answer help or a bad option
// before setting those up.
std::optional<int> endByCommandLine(int argc, char** argv, const std::string& version) {
    return endByCommandLine(parseCommandLine(argumentsOf(argc, argv)), programName(argc, argv),
                            version, std::cout, std::cerr);
}

WmArgsResult wmargs(Wmv& wmv, const std::string& prog, const std::vector<std::string>& args,
                    std::ostream& out, std::ostream& err, const ErrorRedirect& redirect) {
    // First reading, with the built-in defaults.
    const CmdLineParse parsed = parseCommandLine(args);
    if (const auto status = endByCommandLine(parsed, prog, wmv.vekwaveversion, out, err))
        return {true, *status};

    // A file named with -c must be there: running on built-in defaults (the
    // reference correction off) would give readings the user never chose.
    // Only the default name's search ends in a warning.
    std::ostringstream configOut;
    // Messages from reading the file are held back in configOut, so that a missing -c file yields
    // just the error below.
    const ConfigResult cfg = ParseConfig(wmv, configSearchFolders(wmv),
                                         parsed.args.c.value_or(wmv.configfiledefault), configOut);
    if (cfg.outcome == ConfigResult::Outcome::NotFound && parsed.args.c) {
        err << prog << ": configuration file \"" << *parsed.args.c << "\" not found\n";
        return {true, 2};
    }
    out << configOut.str();
    if (cfg.outcome == ConfigResult::Outcome::Error) {
        err << cfg.message << "\n";
        return {true, 2};
    }
    if (cfg.outcome == ConfigResult::Outcome::Read)
        out << "Configuration read from "
            << QFileInfo(QString::fromStdString(cfg.path)).absoluteFilePath().toStdString() << "\n";

    // Comes after the configuration errors have been written, so those do not end up in the file.
    // With an empty redirect, -l has no effect.
    if (parsed.args.l && redirect) {
        if (const auto path = redirect())
            out << "Logging errors to " << *path << "\n";
        else
            out << "Unable to log errors to a temporary file\n";
    }

    // Second reading: values not given keep what the file left.
    applyCommandLine(wmv, parsed.args);
    return {};
}

WmArgsResult wmargs(Wmv& wmv, int argc, char** argv) {
    return wmargs(wmv, programName(argc, argv), argumentsOf(argc, argv), std::cout, std::cerr,
                  redirectErrorsToTempFile);
}
