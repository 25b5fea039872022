#pragma once
// Command line of vekwave. Options take a single dash, also the two-letter ones:
//   -h        show the usage and end (status 0)
//   -c FILE   configuration file (default "default.cfg")
//   -d N      debug bits, decimal or 0x / 0o / 0b prefixed; other text leaves debug alone
//   -ip ADDR  instrument's network address ("0": none)
//   -l        write the error stream to a temporary file
//   -m MS     maximum exposure, ms (the instrument's stored maximum is then not read)
//   -p N      instrument TCP port; with -u the serial port "COM<N>"
//   -ps N     measurement server port
//   -pa ADDR  measurement server's listening address
//   -r N      sensor row (replaces the instrument's stored row)
//   -s NM     simulated wavelength, nm; negative: a ramp around its magnitude
//   -t X      network time-out multiplier
//   -u        use the USB link
//   -f Y/N    use the PKS reference wavemeter for calibration
//   -w Y/N    use the HighFinesse reference wavemeter for calibration
//   --headless           no window: measure, record, serve and publish (needs -ip or -u)
//   --mqtt HOST[:PORT]   publish readings to this MQTT broker (port 1883 by default)
//   --http [ADDR:]PORT   serve the web page, JSON API and /metrics (127.0.0.1 unless ADDR)
//   --record FILE        record into FILE from the start (appended to); the window
//                        ticks its Record box and starts acquisition, as the headless
//                        service does; the file is tried before the instrument is connected
//   --server-control WHO who may steer through the server: all, local, or a
//                        list of addresses and subnets ("10.1.2.0/24,127.0.0.1")
// A value is given as the next argument, after '=' ("-p=7802"), or, for the
// one-letter options, attached ("-p7802"). Flags can be combined ("-lu").
// Values 0 of -m, -r, -p and -ps count as not given. A value outside its range
// is a malformed command line like one of the wrong type: ports 1..65535, row
// 1..1943, -t from 0.001 to 1000, -m from 0 to the instrument's limit of
// 1,000,000 ms; --record needs a name (an empty one is malformed).

#include "core/wmv.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// What the command line named; unset members were not given.
struct CmdLine {
    std::optional<std::string> c, d, ip, pa, f, w, mqtt, record, http;
    std::optional<std::string> server_control; // --server-control
    std::optional<double> m, s, t;
    std::optional<int> p, ps, r;
    bool l = false;
    bool u = false;
    bool h = false;
    bool headless = false;
};

struct CmdLineParse {
    enum class Outcome { Ok, Help, Error };
    Outcome outcome = Outcome::Ok;
    CmdLine args;
    std::string error; // Error: the reason, without the usage
};

// Reads the arguments (without the program name). Stops at -h.
CmdLineParse parseCommandLine(const std::vector<std::string>& args);

// "usage: <prog> [-h] [-c C] ..." (one line).
std::string usageLine(const std::string& prog);
// The full usage: usage line, the description "Vekonis Wavemeter v<version>"
// and every option with its help text.
std::string usageText(const std::string& prog, const std::string& version);

// Applies a parsed command line on top of the values left by the
// configuration file (steps after the file is read): debug, reference
// wavemeters, maximum exposure, row, ports, address, time-out multiplier,
// simulation (which switches off row tracking and automatic exposure), USB.
void applyCommandLine(Wmv& wmv, const CmdLine& args);

// -h and a malformed command line end the program before anything else is
// set up (no display, no file needed): -h prints the usage on `out` and gives
// status 0; a malformed command line prints the usage line and
// "<prog>: error: <reason>" on `err` and gives status 2. None otherwise.
std::optional<int> endByCommandLine(const CmdLineParse& parsed, const std::string& prog,
                                    const std::string& version, std::ostream& out,
                                    std::ostream& err);
// Process form: argv, std::cout and std::cerr.
std::optional<int> endByCommandLine(int argc, char** argv, const std::string& version);

struct WmArgsResult {
    bool exit = false; // end the program now with `status`
    int status = 0;
};

// Redirects the error stream to a new temporary file; returns its path, or
// nullopt when that failed.
using ErrorRedirect = std::function<std::optional<std::string>()>;
std::optional<std::string> redirectErrorsToTempFile();

// Reads the command line and the configuration file into `wmv`.
// -h: usage on `out`, exit status 0. Malformed command line: usage line and
// "<prog>: error: <reason>" on `err`, exit status 2. Configuration value of a
// wrong type: that message on `err`, exit status 2. With -l, `redirect` is
// called after the file is read and "Logging errors to <path>" printed on `out`.
WmArgsResult wmargs(Wmv& wmv, const std::string& prog, const std::vector<std::string>& args,
                    std::ostream& out, std::ostream& err, const ErrorRedirect& redirect);

// Process form: argv, std::cout / std::cerr and the real redirection.
WmArgsResult wmargs(Wmv& wmv, int argc, char** argv);
