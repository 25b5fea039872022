/*
 * Checks the command line in two layers: parseCommandLine alone, which turns arguments into
 * optional values or one error text, and wmargs, which applies the configuration file and then the
 * arguments to a Wmv. The wmargs tests run in a temporary working directory, where a test first
 * writes the files it needs and then calls runArgs. Values from the command line win over those
 * from the file, and a zero or unreadable one leaves the file's value in place. The last test lets
 * a child process redirect its real error stream and reads the resulting file in the parent.
 */
#include "core/wmargs.h"

#include "config_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// What one call of wmargs left behind, with normal and error output kept apart because the tests
// demand that some runs leave one of them empty.
struct ArgsRun {
    WmArgsResult result;
    std::string out, err;
    int redirects = 0;
};

ArgsRun runArgs(Wmv& w, const std::vector<std::string>& args) {
    ArgsRun run;
    std::ostringstream out, err;
    // The callback writes through this pointer into the local run, which is still alive because
    // the callback is used during the call below.
    int* count = &run.redirects;
    run.result = wmargs(w, "vekwave", args, out, err, [count]() -> std::optional<std::string> {
        ++*count;
        return std::string("/tmp/vekwave_errors_test.txt");
    });
    run.out = out.str();
    run.err = err.str();
    return run;
}

// Each text is searched for separately in the help output, so the order and layout of the options
// may change without failing the test.
const char* kHelpTexts[] = {"Config file",
                            "Debug (non-zero for detailed data recording)",
                            "IP address for wavemeter device",
                            "Log errors to file",
                            "Maximum exposure time (ms)",
                            "TCP/IP port or USB COM channel",
                            "Server TCP/IP port",
                            "Server listening address",
                            "Sensor row",
                            "Simulation wavelength",
                            "IP timeout multiplier (usually 1, larger for slow links)",
                            "USB enable",
                            "PKS for calibration (y/n)",
                            "HighFinesse for calibration (y/n)"};

} // namespace

TEST(CommandLineParse, ValueForms) {
    struct Case {
        std::vector<std::string> args;
        std::function<bool(const CmdLine&)> check;
    };
    // A negative number after an option is its value: -s -780.5 is not read as an unknown option.
    // The longer name wins over an attached value, so -ps 7900 sets ps and leaves p empty, while
    // -p7 gives p = 7. Flags may be joined, as in -lu, and the last of a repeated option counts.
    // The text after -d is kept as it stands, so "abc" passes here and is dealt with later by
    // wmargs.
    const Case cases[] = {
        {{"-s", "-780.5"}, [](const CmdLine& c) { return c.s == -780.5; }},
        {{"-p", "7", "-u"}, [](const CmdLine& c) { return c.p == 7 && c.u; }},
        {{"-p7"}, [](const CmdLine& c) { return c.p == 7 && !c.ps; }},
        {{"-ps", "7900"}, [](const CmdLine& c) { return c.ps == 7900 && !c.p; }},
        {{"-ps=7901"}, [](const CmdLine& c) { return c.ps == 7901; }},
        {{"-pa", "127.0.0.1"}, [](const CmdLine& c) { return c.pa == "127.0.0.1"; }},
        {{"-ip", "10.1.2.3", "-ip", "10.1.2.4"},
         [](const CmdLine& c) { return c.ip == "10.1.2.4"; }},
        {{"-lu"}, [](const CmdLine& c) { return c.l && c.u; }},
        {{"-d", "abc"}, [](const CmdLine& c) { return c.d == "abc"; }},
        {{"-d", "-1"}, [](const CmdLine& c) { return c.d == "-1"; }},
        {{"-m", "250", "-r", "812", "-t", "2.5"},
         [](const CmdLine& c) { return c.m == 250.0 && c.r == 812 && c.t == 2.5; }},
        {{}, [](const CmdLine& c) { return !c.c && !c.p && !c.l && !c.u && !c.s; }},
    };
    for (const Case& c : cases) {
        const CmdLineParse p = parseCommandLine(c.args);
        ASSERT_EQ(p.outcome, CmdLineParse::Outcome::Ok) << p.error;
        // The last case has no arguments, so its first element must not be touched when the
        // failure text is built.
        EXPECT_TRUE(c.check(p.args)) << (c.args.empty() ? "" : c.args[0]);
    }
}

TEST(CommandLineParse, Malformed) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    // The kind of value is checked before its range: "7.5" is no int at all, whereas "70000" is an
    // int outside the ports. For -ps the text "-1" gets as far as the range check, but -ip
    // followed by -u lacks its argument, because -u is an option. The port 65537 would turn into 1
    // if cut to 16 bits, so it has to be refused at full width.
    const Case cases[] = {
        {{"-x"}, "unrecognized arguments: -x"},
        {{"stray"}, "unrecognized arguments: stray"},
        {{"-p"}, "argument -p: expected one argument"},
        {{"-ip", "-u"}, "argument -ip: expected one argument"},
        {{"-p", "abc"}, "argument -p: invalid int value: 'abc'"},
        {{"-ps", "7.5"}, "argument -ps: invalid int value: '7.5'"},
        {{"-s", "far"}, "argument -s: invalid float value: 'far'"},
        {{"-m", "1e"}, "argument -m: invalid float value: '1e'"},
        {{"-u=1"}, "argument -u: ignored explicit argument '1'"},
        {{"-t", "nan"}, "argument -t: invalid float value: 'nan'"},
        {{"-m", "inf"}, "argument -m: invalid float value: 'inf'"},
        {{"-p", "70000"}, "argument -p: value '70000' out of range (a port from 1 to 65535)"},
        {{"-p", "65537"}, "argument -p: value '65537' out of range (a port from 1 to 65535)"},
        {{"-ps", "-1"}, "argument -ps: value '-1' out of range (a port from 1 to 65535)"},
        {{"-t", "0"}, "argument -t: value '0' out of range (a number from 0.001 to 1000)"},
        {{"-t", "-2"}, "argument -t: value '-2' out of range (a number from 0.001 to 1000)"},
        {{"-t", "1e-300"},
         "argument -t: value '1e-300' out of range (a number from 0.001 to 1000)"},
        {{"-r", "1944"}, "argument -r: value '1944' out of range (a sensor row from 1 to 1943)"},
        {{"-m", "-5"},
         "argument -m: value '-5' out of range (an exposure in ms above 0 and at most 1000000)"},
        {{"-m", "1e12"},
         "argument -m: value '1e12' out of range (an exposure in ms above 0 and at most 1000000)"},
        {{"--record", ""}, "argument --record: expected a file name, not an empty text"},
    };
    for (const Case& c : cases) {
        const CmdLineParse p = parseCommandLine(c.args);
        EXPECT_EQ(p.outcome, CmdLineParse::Outcome::Error) << c.args[0];
        // The whole text is compared, so any change in wording, quotes or the range in brackets
        // has to be made here too.
        EXPECT_EQ(p.error, c.reason);
    }
}

// The largest port, row, multiplier and exposure are all valid, as are port 1 and multiplier
// 0.001. For -m, 0 also passes although the range starts above 0.
TEST(CommandLineParse, RangeEdgesAreAccepted) {
    const CmdLineParse p =
        parseCommandLine({"-p", "65535", "-ps", "1", "-r", "1943", "-t", "1000", "-m", "1000000"});
    ASSERT_EQ(p.outcome, CmdLineParse::Outcome::Ok) << p.error;
    EXPECT_EQ(p.args.p, 65535);
    EXPECT_EQ(p.args.r, 1943);
    EXPECT_EQ(p.args.t, 1000.0);
    EXPECT_EQ(p.args.m, 1000000.0);
    EXPECT_EQ(parseCommandLine({"-m", "0"}).outcome, CmdLineParse::Outcome::Ok); // not given
    EXPECT_EQ(parseCommandLine({"-t", "0.001"}).outcome, CmdLineParse::Outcome::Ok);
}

// An unrecognized argument does not end the parse at once, so a later -h still brings the help. A
// value that cannot be converted does end it, and an -h after it is not reached.
TEST(CommandLineParse, HelpWinsOverLaterProblems) {
    EXPECT_EQ(parseCommandLine({"-x", "-h"}).outcome, CmdLineParse::Outcome::Help);
    EXPECT_EQ(parseCommandLine({"--help"}).outcome, CmdLineParse::Outcome::Help);
    // A value of the wrong type before -h is reported first.
    EXPECT_EQ(parseCommandLine({"-p", "abc", "-h"}).outcome, CmdLineParse::Outcome::Error);
}

using WmArgs = TempWorkDir;

TEST_F(WmArgs, HelpPrintsUsageAndEndsWithZero) {
    Wmv w;
    const ArgsRun r = runArgs(w, {"-h"});
    EXPECT_TRUE(r.result.exit);
    EXPECT_EQ(r.result.status, 0);
    EXPECT_NE(r.out.find("Vekonis Wavemeter v1.5.5"), std::string::npos);
    EXPECT_NE(r.out.find("usage: vekwave"), std::string::npos);
    for (const char* help : kHelpTexts)
        EXPECT_NE(r.out.find(help), std::string::npos) << help;
    // No default.cfg exists in this directory, so a run that looked for it would have printed the
    // missing-file warning.
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos); // the file is not read
}

// Both unknown options and bad values end with status 2, with the usage first and then the error
// line. All of it goes to the error stream, so normal output stays empty.
TEST_F(WmArgs, MalformedCommandLineEndsWithTwo) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-q"},
                                                 {"-p"},
                                                 {"-r", "row"},
                                                 {"-t", "slow"},
                                                 {"-t", "0"},
                                                 {"-p", "70000"}}) {
        Wmv w;
        const ArgsRun r = runArgs(w, args);
        EXPECT_TRUE(r.result.exit);
        EXPECT_EQ(r.result.status, 2) << args[0];
        EXPECT_EQ(r.err.rfind("usage: vekwave", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("vekwave: error: "), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(WmArgs, BadConfigValueEndsWithTwo) {
    // Without -c, the file default.cfg in configs is the one that is read.
    write("configs/default.cfg", "[comms]\nport = seventy\n");
    Wmv w;
    const ArgsRun r = runArgs(w, {});
    EXPECT_TRUE(r.result.exit);
    EXPECT_EQ(r.result.status, 2);
    // The section, the key, the bad value and the file must all be named, so that the user can
    // find the line to correct.
    EXPECT_NE(r.err.find("[comms]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("port"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("seventy"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("default.cfg"), std::string::npos) << r.err;
}

TEST_F(WmArgs, NoFileLeavesReferenceCorrectionOff) {
    Wmv w;
    const ArgsRun r = runArgs(w, {});
    EXPECT_FALSE(r.result.exit);
    // A new Wmv has FitRef on, so this shows that the run itself switched it off when no file was
    // found.
    EXPECT_FALSE(w.FitRef);
    EXPECT_EQ(r.out, "WARNING: unable to find default.cfg config file\n");
}

// A file named with -c that is not there ends start-up in one line (status
// 2) instead of running on defaults; a file read is named in one line.
TEST_F(WmArgs, MissingNamedFileEndsWithTwoAndTheFileReadIsNamed) {
    Wmv w;
    const ArgsRun missing = runArgs(w, {"-c", "lab.cfg"});
    EXPECT_TRUE(missing.result.exit);
    EXPECT_EQ(missing.result.status, 2);
    EXPECT_EQ(missing.err, "vekwave: configuration file \"lab.cfg\" not found\n");
    EXPECT_EQ(missing.out, "");

    write("configs/lab.cfg", "[comms]\nport = 1111\n");
    // A new record for the second run, so that nothing from the failed one can influence it.
    Wmv read;
    const ArgsRun r = runArgs(read, {"-c", "lab.cfg"});
    EXPECT_FALSE(r.result.exit);
    EXPECT_EQ(r.out, "Configuration read from " + path() + "/configs/lab.cfg\n");
}

// Both files set the same key to different values, so the port shows which one was read: 2222
// means the working directory and 1111 would mean configs.
TEST_F(WmArgs, NamedFileFromWorkingDirectoryWinsOverConfigs) {
    write("configs/lab.cfg", "[comms]\nport = 1111\n");
    write("lab.cfg", "[comms]\nport = 2222\n");
    Wmv w;
    ASSERT_FALSE(runArgs(w, {"-c", "lab.cfg"}).result.exit);
    EXPECT_EQ(w.port, 2222);
}

TEST_F(WmArgs, EdgeCasesOverTheFile) {
    // The values differ from the defaults (port 7805 instead of 7802, for example), so a case can
    // tell a value kept from the file from one never set.
    write("configs/default.cfg", "[comms]\nserver_port = 7803\nusb_port = COM4\nport = 7805\n"
                                 "[display]\ndebug = 5\n"
                                 "[wavemeter]\nusePKS = yes\nuseWLM = yes\n");
    struct Case {
        std::vector<std::string> args;
        std::function<void(const Wmv&)> check;
    };
    // Each case starts from the file above and changes only what its arguments name. Debug accepts
    // hexadecimal: 0x81 is 8 * 16 + 1 = 129, while "abc" is no number and leaves the file's 5. In
    // the same way "maybe" for -f keeps the file's yes. For -ip, both "0" and an empty text leave
    // the address unset.
    const Case cases[] = {
        {{},
         [](const Wmv& w) {
             EXPECT_EQ(w.server_port, 7803);
             EXPECT_EQ(w.port, 7805);
             EXPECT_EQ(w.debug, 5);
             EXPECT_TRUE(w.usePKS);
             EXPECT_FALSE(w.usb);
             EXPECT_TRUE(w.autorow);
             EXPECT_TRUE(w.autoshutter);
         }},
        {{"-s", "-780.5"},
         [](const Wmv& w) {
             // The sign is not part of the wavelength: it selects the ramp, and the size is
             // stored. Either sign turns off the automatic row and shutter.
             EXPECT_DOUBLE_EQ(w.simulate, 780.5);
             EXPECT_TRUE(w.simramp);
             EXPECT_FALSE(w.autorow);
             EXPECT_FALSE(w.autoshutter);
         }},
        {{"-s", "780.5"},
         [](const Wmv& w) {
             EXPECT_DOUBLE_EQ(w.simulate, 780.5);
             EXPECT_FALSE(w.simramp);
             EXPECT_FALSE(w.autorow);
         }},
        {{"-u", "-p", "7"},
         [](const Wmv& w) {
             EXPECT_TRUE(w.usb);
             // With -u, the number given with -p also becomes the name of the COM channel. Without
             // -p, as in the next case, the file's COM4 stays.
             EXPECT_EQ(w.usb_port, "COM7");
             EXPECT_EQ(w.port, 7);
         }},
        {{"-u"},
         [](const Wmv& w) {
             EXPECT_TRUE(w.usb);
             EXPECT_EQ(w.usb_port, "COM4");
             EXPECT_EQ(w.port, 7805);
         }},
        {{"-d", "0x81"}, [](const Wmv& w) { EXPECT_EQ(w.debug, 129); }},
        {{"-d", "abc"}, [](const Wmv& w) { EXPECT_EQ(w.debug, 5); }},
        {{"-ps", "7900"}, [](const Wmv& w) { EXPECT_EQ(w.server_port, 7900); }},
        {{"-ps", "0", "-p", "0", "-m", "0", "-r", "0"},
         [](const Wmv& w) {
             // A zero counts as not given for these four options, so the file's ports stay. The
             // file does not set maxshutter, so that remains at its default of 400.
             EXPECT_EQ(w.server_port, 7803);
             EXPECT_EQ(w.port, 7805);
             EXPECT_DOUBLE_EQ(w.maxshutter, 400.0);
             EXPECT_DOUBLE_EQ(w.maxshutter_from_cmd_line, 0.0);
             EXPECT_EQ(w.row_from_cmd_line, 0);
         }},
        {{"-f", "N"}, [](const Wmv& w) { EXPECT_FALSE(w.usePKS); }},
        {{"-f", "maybe"}, [](const Wmv& w) { EXPECT_TRUE(w.usePKS); }},
        {{"-w", "false"}, [](const Wmv& w) { EXPECT_FALSE(w.useWLM); }},
        {{"-m", "120", "-r", "812"},
         [](const Wmv& w) {
             EXPECT_DOUBLE_EQ(w.maxshutter, 120.0);
             // The command line value is also kept on its own, where 0 means that none was given,
             // as the case with the zeros shows.
             EXPECT_DOUBLE_EQ(w.maxshutter_from_cmd_line, 120.0);
             EXPECT_EQ(w.row, 812);
             EXPECT_EQ(w.rowstart, 812);
             EXPECT_EQ(w.row_from_cmd_line, 812);
         }},
        {{"-ip", "127.0.0.1", "-t", "3", "-pa", "127.0.0.2"},
         [](const Wmv& w) {
             EXPECT_EQ(w.ip, "127.0.0.1");
             EXPECT_DOUBLE_EQ(w.timeout_multiplier, 3.0);
             EXPECT_EQ(w.server_address, "127.0.0.2");
         }},
        {{"-ip", "0"}, [](const Wmv& w) { EXPECT_FALSE(w.ip.has_value()); }},
        {{"-ip", ""}, [](const Wmv& w) { EXPECT_FALSE(w.ip.has_value()); }},
    };
    for (const Case& c : cases) {
        // Names the case by its first and last argument in every failure reported from within the
        // check functions.
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0] + " " + c.args.back());
        // The record must be new for each case, or settings applied by one would leak into the
        // next.
        Wmv w;
        const ArgsRun r = runArgs(w, c.args);
        ASSERT_FALSE(r.result.exit) << r.err;
        c.check(w);
    }
}

TEST_F(WmArgs, LogOptionRedirectsOnceAndSaysWhere) {
    Wmv w;
    const ArgsRun r = runArgs(w, {"-l"});
    EXPECT_FALSE(r.result.exit);
    EXPECT_EQ(r.redirects, 1);
    EXPECT_NE(r.out.find("Logging errors to /tmp/vekwave_errors_test.txt\n"), std::string::npos);
    // Without -l the callback must not be called at all.
    Wmv w2;
    EXPECT_EQ(runArgs(w2, {}).redirects, 0);
}

TEST(ErrorRedirect, ErrorStreamGoesToTheTemporaryFile) {
    // In a child process, so that this test's own error stream stays put.
    int fds[2];
    // The pipe brings the file's path back from the child, whose memory the parent cannot see.
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit: returning would run the rest of the test program a
    // second time. Its status is 0 only if the redirection gave a path.
    if (child == 0) {
        ::close(fds[0]);
        const auto path = redirectErrorsToTempFile();
        // Ending with endl flushes the stream, so the text is in the file before the child leaves
        // without the usual clean-up.
        std::cerr << "link lost" << std::endl;
        const std::string report = path.value_or("");
        (void)!::write(fds[1], report.data(), report.size());
        ::close(fds[1]);
        ::_exit(path ? 0 : 1);
    }
    ::close(fds[1]);
    std::string path;
    char buf[256];
    // The loop ends when read returns 0, which happens only once no write end is open. That is why
    // the parent closes its own copy before reading.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        path.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child ended normally, so this comes before it is
    // read.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path;
    // Comparing the whole content shows that nothing else was written to the file.
    EXPECT_EQ(f.readAll().toStdString(), "link lost\n");
    EXPECT_TRUE(QDir::isAbsolutePath(QString::fromStdString(path)));
    f.remove();
}
