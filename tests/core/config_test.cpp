/*
 * Feeds configuration text to the reader and checks which values end up in a Wmv, what is printed
 * and how the reading ends. Most tests go through parseText, which passes a string straight to
 * applyConfigText; the later ones call ParseConfig, which first has to find a file. The fields of
 * a newly built Wmv are the baseline, so a test that needs to see a reset sets the field
 * beforehand. The outcome tells the cases apart: Read, Error with a one-line message, or NotFound.
 * An unknown unit or a missing file is reported on the output stream instead, as a warning.
 */
#include "core/config.h"

#include "config_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The booleans are spelled in several ways on purpose of coverage: no, off, false, yes, on, true
// and 1 all have to be understood. The expectations in EveryKeyReachesItsField repeat these
// values, so the two must be changed together.
const char* kFullFile = R"([comms]
ip = 192.168.1.40
port = 7810
timeout_multiplier = 2
usb = no
usb_port = /dev/ttyACM0
server_port = 7803
server_address = 127.0.0.1

[sensor]
maxshutter = 300
shutter = 2.5

[wavemeter]
tempdrift = off
Fit2d = false
FitRef = true
TCOgrating = yes
FitRotated = 1
useWLM = true
usePKS = on

[pid]
pidinterval = 0.002

[interval]
interval = 0.1
continuous = false
maxinterval = 100
datadir = /data/wave

[display]
orvwidth = 0.4
debug = 1
logy = true
show2d = no
extradig = yes
zoom = 10
fastzoom = true
units = THz
calunits = nm air
plotlinestyle = --
plotmkrunzoom = .
plotmkrzoom = x
plotmkrsize = 5
plotcol = (0.1, 0.2, 0.3)
axcol = 'navy'
residrange = 0.01
wmfontsize = 14
)";

// Here "test.cfg" is just the name that messages quote; the text itself comes from the argument.
// The output is copied before the result is returned, so a caller sees what was printed after an
// Error as well. With a null printed the output is dropped.
ConfigResult parseText(Wmv& w, const std::string& text, std::string* printed = nullptr) {
    std::ostringstream out;
    ConfigResult r = applyConfigText(w, text, "test.cfg", out);
    if (printed) *printed = out.str();
    return r;
}

} // namespace

TEST(ConfigText, EveryKeyReachesItsField) {
    Wmv w;
    std::string printed;
    // An ASSERT, because the field checks below would say nothing useful after a reading that
    // stopped.
    ASSERT_EQ(parseText(w, kFullFile, &printed).outcome, ConfigResult::Outcome::Read);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(w.ip, "192.168.1.40");
    EXPECT_EQ(w.port, 7810);
    EXPECT_DOUBLE_EQ(w.timeout_multiplier, 2.0);
    EXPECT_FALSE(w.usb);
    EXPECT_EQ(w.usb_port, "/dev/ttyACM0");
    EXPECT_EQ(w.server_port, 7803);
    EXPECT_EQ(w.server_address, "127.0.0.1");
    EXPECT_DOUBLE_EQ(w.maxshutter, 300.0);
    EXPECT_DOUBLE_EQ(w.shutter, 2.5);
    // Key and field names can differ: tempdrift is stored in tempcorrect, and FitRotated further
    // down in fit2dgrot.
    EXPECT_FALSE(w.tempcorrect);
    EXPECT_FALSE(w.gauss2d);
    EXPECT_FALSE(w.Fit2d);
    EXPECT_TRUE(w.FitRef);
    EXPECT_TRUE(w.TCOgrating);
    EXPECT_TRUE(w.fit2dgrot);
    EXPECT_TRUE(w.useWLM);
    EXPECT_TRUE(w.usePKS);
    EXPECT_DOUBLE_EQ(w.pid_interval, 0.002);
    EXPECT_DOUBLE_EQ(w.interval, 0.1);
    EXPECT_FALSE(w.continuous);
    EXPECT_DOUBLE_EQ(w.maxinterval, 100.0);
    // The reader appends a slash: the file says /data/wave.
    EXPECT_EQ(w.datadir, "/data/wave/");
    EXPECT_DOUBLE_EQ(w.orvwidth, 0.4);
    EXPECT_EQ(w.debug, 1);
    EXPECT_TRUE(w.logy);
    EXPECT_FALSE(w.show2d);
    EXPECT_TRUE(w.extradig);
    EXPECT_EQ(w.zoom, 10);
    EXPECT_TRUE(w.fastzoom);
    EXPECT_EQ(w.units, "THz");
    // The index goes with the unit's text. Other tests here fix index 0 as "nm vac" and 4 as the
    // wavenumber unit, so the order of the units matters.
    EXPECT_EQ(w.unitidx, 3);
    EXPECT_EQ(w.calunits, "nm air");
    EXPECT_EQ(w.pltlinesty, "--");
    EXPECT_EQ(w.pltmkrunzoom, ".");
    EXPECT_EQ(w.pltmkrzoom, "x");
    EXPECT_EQ(w.pltmkrsize, 5);
    // plotcol and axcol are read as literals: a bracketed list gives numbers, and quoted text
    // loses its quotes. The line style and markers above are plain text and need no quotes.
    EXPECT_EQ(w.plotcol, ConfigLiteral::ofList({0.1, 0.2, 0.3}));
    EXPECT_EQ(w.axcol, ConfigLiteral::ofText("navy"));
    EXPECT_DOUBLE_EQ(w.residrange, 0.01);
    EXPECT_EQ(w.fontsize, 14);
}

TEST(ConfigText, AbsentKeysKeepValuesExceptTheFileOnlyOnes) {
    Wmv w;
    w.orvwidth = 0.7;
    w.TCOgrating = true;
    ASSERT_EQ(parseText(w, "[comms]\nport = 7900\n[unknown]\nfoo = 1\n").outcome,
              ConfigResult::Outcome::Read);
    EXPECT_EQ(w.port, 7900);
    EXPECT_FALSE(w.FitRef);     // off unless the file switches it on
    EXPECT_FALSE(w.TCOgrating); // likewise
    EXPECT_DOUBLE_EQ(w.orvwidth, 0.0);
    EXPECT_DOUBLE_EQ(w.maxshutter, 400.0);
    EXPECT_TRUE(w.Fit2d);
    EXPECT_EQ(w.usb_port, "COM15");
    // The slash is added even with no datadir key. When no file is read at all the field stays
    // ".", as NoFileTurnsReferenceOffAndWarns checks.
    EXPECT_EQ(w.datadir, "./");
}

// The ip is set first so that an empty optional proves the key cleared it. The usb_port needs no
// preparation, since it is "COM15" when its key is absent.
TEST(ConfigText, ZeroOrEmptyAddressesMeanNone) {
    for (const char* text : {"[comms]\nip = 0\nusb_port = 0\n", "[comms]\nip =\nusb_port =\n"}) {
        Wmv w;
        w.ip = "10.0.0.1";
        ASSERT_EQ(parseText(w, text).outcome, ConfigResult::Outcome::Read);
        EXPECT_FALSE(w.ip.has_value()) << text;
        EXPECT_FALSE(w.usb_port.has_value()) << text;
    }
}

TEST(ConfigText, IniDetails) {
    Wmv w;
    // Covers both comment signs, a key in capitals, a colon in place of the equals sign and a '#'
    // inside quotes. The datadir under [display] must leave the field alone, because a key counts
    // only in its own section.
    const char* text = "; leading comment\n"
                       "[comms]\n"
                       "# comment\n"
                       "PORT : 7811\n"
                       "[display]\n"
                       "plotcol = '#ff8000'\n"
                       "datadir = nowhere\n"; // wrong section: ignored
    ASSERT_EQ(parseText(w, text).outcome, ConfigResult::Outcome::Read);
    EXPECT_EQ(w.port, 7811);
    EXPECT_EQ(w.plotcol, ConfigLiteral::ofText("#ff8000"));
    EXPECT_EQ(w.datadir, "./");
}

// Only whole lines are comments: a '#' or ';' after a blank belongs to the value.
TEST(ConfigText, HashInsideAValueIsKept) {
    // One Wmv serves all the readings, each datadir replacing the last. The slash goes after the
    // whole value, remark and all.
    Wmv w;
    ASSERT_EQ(parseText(w, "[interval]\ndatadir = /data/run #3\n").outcome,
              ConfigResult::Outcome::Read);
    EXPECT_EQ(w.datadir, "/data/run #3/");
    ASSERT_EQ(parseText(w, "[interval]\ndatadir = /data/a ;b\n").outcome,
              ConfigResult::Outcome::Read);
    EXPECT_EQ(w.datadir, "/data/a ;b/");
    // so a number followed by a remark is not a number
    EXPECT_EQ(parseText(w, "[comms]\nport = 7811 ; remark\n").outcome,
              ConfigResult::Outcome::Error);
}

TEST(ConfigText, WrongTypesStopWithOneClearLine) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // Each value misses its type in its own way: a fraction for an integer, 2 for a boolean, a
    // colour name without quotes, a list with a word in it, or a list or quoted text where a plain
    // number is wanted. The last one looks like a call and must be refused as text that is no
    // literal, not evaluated.
    const Case cases[] = {
        {"comms", "port", "78o2"},
        {"comms", "usb", "maybe"},
        {"comms", "server_port", "7803.5"},
        {"sensor", "maxshutter", "lots"},
        {"wavemeter", "FitRef", "2"},
        {"display", "zoom", "ten"},
        {"display", "plotcol", "red"},
        {"display", "axcol", "(0.1, grey)"},
        {"display", "residrange", "(1,2)"},
        {"display", "residrange", "'0.01'"},
        {"display", "plotcol", "__import__('os').system('true')"},
    };
    for (const Case& c : cases) {
        Wmv w;
        const std::string text =
            std::string("[") + c.section + "]\n" + c.key + " = " + c.value + "\n";
        const ConfigResult r = parseText(w, text);
        EXPECT_EQ(r.outcome, ConfigResult::Outcome::Error) << text;
        // The message has to carry file, section, key and value together, so that a user can find
        // the entry from that one line.
        EXPECT_NE(r.message.find("test.cfg"), std::string::npos) << r.message;
        EXPECT_NE(r.message.find(std::string("[") + c.section + "]"), std::string::npos)
            << r.message;
        EXPECT_NE(r.message.find(c.key), std::string::npos) << r.message;
        EXPECT_NE(r.message.find(c.value), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find('\n'), std::string::npos) << r.message;
    }
}

// Values of the right type outside what the program can work with stop the
// reading like a value of the wrong type.
TEST(ConfigText, OutOfRangeValuesStopWithOneClearLine) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // These sit at or beyond the limits, and the accepted list below holds the other side of
    // several. The port must be 1 to 65535, so 0 and 65536 fail and 65535 passes, whereas
    // server_port also takes 0. Likewise interval may be 0, but pidinterval and maxinterval may
    // not.
    const Case bad[] = {
        {"display", "zoom", "50"},
        {"display", "zoom", "0"},
        {"comms", "port", "0"},
        {"comms", "port", "65536"},
        {"comms", "server_port", "70000"},
        {"comms", "server_port", "-1"},
        {"comms", "timeout_multiplier", "0"},
        {"comms", "timeout_multiplier", "-1"},
        {"sensor", "maxshutter", "0"},
        {"sensor", "shutter", "-1"},
        {"pid", "pidinterval", "0"},
        {"interval", "interval", "-0.5"},
        {"interval", "maxinterval", "0"},
        {"display", "orvwidth", "-1"},
        {"display", "wmfontsize", "0"},
        {"display", "plotmkrsize", "-3"},
    };
    for (const Case& c : bad) {
        Wmv w;
        const std::string text =
            std::string("[") + c.section + "]\n" + c.key + " = " + c.value + "\n";
        const ConfigResult r = parseText(w, text);
        EXPECT_EQ(r.outcome, ConfigResult::Outcome::Error) << text;
        // Pins the wording around the value, for example: key zoom: value "50". The value appears
        // as the file wrote it.
        EXPECT_NE(r.message.find(std::string("key ") + c.key + ": value \"" + c.value + "\""),
                  std::string::npos)
            << r.message;
        EXPECT_EQ(r.message.find('\n'), std::string::npos) << r.message;
    }
    const Case good[] = {
        {"display", "zoom", "1"},      {"display", "zoom", "10"},
        {"display", "zoom", "25"},     {"comms", "port", "65535"},
        {"comms", "server_port", "0"}, {"comms", "timeout_multiplier", "1.5"},
        {"interval", "interval", "0"}, {"display", "orvwidth", "0"},
    };
    for (const Case& c : good) {
        Wmv w;
        const std::string text =
            std::string("[") + c.section + "]\n" + c.key + " = " + c.value + "\n";
        EXPECT_EQ(parseText(w, text).outcome, ConfigResult::Outcome::Read) << text;
    }
    // The loop above looks at the outcome alone; this shows that an accepted limit is also stored.
    Wmv w;
    ASSERT_EQ(parseText(w, "[display]\nzoom = 25\n").outcome, ConfigResult::Outcome::Read);
    EXPECT_EQ(w.zoom, 25);
}

TEST(ConfigText, LinesThatAreNotIniStopWithTheirNumber) {
    // Three ways to break the format: a key before any section, a line with no separator, and a
    // section name whose bracket is not closed.
    for (const std::string& text :
         {std::string("port = 7802\n[comms]\n"), std::string("[comms]\n\nport 7802\n"),
          std::string("[comms\nport = 7802\n")}) {
        Wmv w;
        const ConfigResult r = parseText(w, text);
        EXPECT_EQ(r.outcome, ConfigResult::Outcome::Error) << text;
        EXPECT_NE(r.message.find("test.cfg"), std::string::npos) << r.message;
        EXPECT_NE(r.message.find("line "), std::string::npos) << r.message;
        EXPECT_EQ(w.port, 7802);
    }
    Wmv w;
    const ConfigResult r = parseText(w, "[comms]\n\nport 7811\n");
    EXPECT_NE(r.message.find("line 3"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("port 7811"), std::string::npos) << r.message;
}

// Files that are not configuration files at all: each stops the reading with
// one short line naming the file and the line, whatever the file holds
// (binary bytes, NUL, a line of megabytes); the quoted text has its control
// bytes written out and is cut after 80 bytes.
TEST(ConfigText, GarbageStopsWithOneShortPrintableLine) {
    std::string binary;
    unsigned x = 12345;
    // A linear congruential generator with a fixed start gives the same 4096 bytes on each run, so
    // a failure can be repeated. The unsigned arithmetic wraps by definition. Bits 16 to 23 are
    // taken because the low bits of such a generator repeat after short periods.
    for (int i = 0; i < 4096; ++i) {
        x = x * 1103515245u + 12345u;
        binary += static_cast<char>((x >> 16) & 0xff);
    }
    binary[0] = 'Z'; // not "[", "#" or ";": the first line is a bad line
    struct Case {
        std::string name;
        std::string text;
        std::string line; // "line N"
    };
    // The text with the NUL is built with an explicit length, since a std::string made from a bare
    // literal would end at the NUL and lose the rest. The long line is 10u << 20 = 10485760 bytes.
    const Case cases[] = {
        {"binary", binary, "line 1"},
        {"NUL in a key line", std::string("[comms]\nport\0 7802\n", 20), "line 2"},
        {"10 MB line", "[comms]\n" + std::string(10u << 20, 'x') + "\n", "line 2"},
        {"bell and escape", "[comms]\n\a\x1b[2J\n", "line 2"},
    };
    for (const Case& c : cases) {
        Wmv w;
        const ConfigResult r = parseText(w, c.text);
        EXPECT_EQ(r.outcome, ConfigResult::Outcome::Error) << c.name;
        EXPECT_NE(r.message.find("test.cfg"), std::string::npos) << c.name;
        EXPECT_NE(r.message.find(c.line + ":"), std::string::npos) << c.name << ": " << r.message;
        EXPECT_LT(r.message.size(), 300u) << c.name;
        // The cast matters where char is signed: a byte of 0x80 or more would be negative and
        // wrongly count as below 0x20.
        for (const char ch : r.message)
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << c.name;
    }
    Wmv w;
    const ConfigResult bell = parseText(w, "[comms]\n\a\x1b[2J\n");
    // Each control byte becomes four visible characters, \x07 and \x1b, while the printable "[2J"
    // stays as it is.
    EXPECT_NE(bell.message.find("\"\\x07\\x1b[2J\""), std::string::npos) << bell.message;

    // A value of the wrong type that is 10 MB long is quoted in its first 80 bytes.
    const ConfigResult huge = parseText(w, "[comms]\nport = " + std::string(10u << 20, '9') + "\n");
    EXPECT_EQ(huge.outcome, ConfigResult::Outcome::Error);
    // Eighty nines, then three dots inside the closing quote mark the cut. The failure output is
    // shortened as well, so a broken cut does not print megabytes.
    EXPECT_NE(huge.message.find("\"" + std::string(80, '9') + "...\""), std::string::npos)
        << huge.message.substr(0, 300);
    // Neither stopped reading may have changed the port.
    EXPECT_EQ(w.port, 7802);
}

// A 10 MB file that is a valid configuration (a long comment block) is read.
TEST(ConfigText, TenMegabytesOfCommentsAreRead) {
    // There is a real key at each end of the comment block, so finding zoom = 25 shows that the
    // reader got through all of it. A comment line is 2 + 98 + 1 = 101 bytes, which takes 103820
    // of them to reach the size.
    std::string text = "[comms]\nport = 7811\n";
    const std::string comment = "# " + std::string(98, 'c') + "\n";
    while (text.size() < (10u << 20))
        text += comment;
    text += "[display]\nzoom = 25\n";
    Wmv w;
    ASSERT_EQ(parseText(w, text).outcome, ConfigResult::Outcome::Read);
    EXPECT_EQ(w.port, 7811);
    EXPECT_EQ(w.zoom, 25);
}

// Keys the program does not know are passed over: the rest of the file is read.
TEST(ConfigText, UnknownKeysAndSectionsAreIgnored) {
    Wmv w;
    // A key must match in full, so portt does not set the port, and the port under [nosuch] must
    // not replace 7811 although it comes later.
    ASSERT_EQ(parseText(w, "[comms]\nportt = 9\nport = 7811\n[nosuch]\nport = 1\n").outcome,
              ConfigResult::Outcome::Read);
    EXPECT_EQ(w.port, 7811);
}

// Unlike other bad values, an unknown unit does not stop the reading. The unit's text and its
// index both keep their old values, so they still agree.
TEST(ConfigText, UnknownUnitWarnsAndKeepsTheUnit) {
    Wmv w;
    std::string printed;
    ASSERT_EQ(parseText(w, "[display]\nunits = furlongs\n", &printed).outcome,
              ConfigResult::Outcome::Read);
    EXPECT_EQ(w.units, "nm vac");
    EXPECT_EQ(w.unitidx, 0);
    EXPECT_NE(printed.find("furlongs"), std::string::npos) << printed;
    EXPECT_NE(printed.find("WARNING"), std::string::npos) << printed;
}

TEST(ConfigText, WavenumberUnitInUtf8) {
    Wmv w;
    // The bytes are the UTF-8 forms of superscript minus (E2 81 BB) and superscript one (C2 B9).
    // Written as escapes, they do not depend on the encoding of the source.
    ASSERT_EQ(parseText(w, "[display]\nunits = cm\xE2\x81\xBB\xC2\xB9\n").outcome,
              ConfigResult::Outcome::Read);
    EXPECT_EQ(w.units, w.unitnum);
    EXPECT_EQ(w.unitidx, 4);
}

using ConfigFile = TempWorkDir;

TEST_F(ConfigFile, NoFileTurnsReferenceOffAndWarns) {
    Wmv w;
    // Guards the check further down: FitRef turning false means something only if it was true
    // before.
    ASSERT_TRUE(w.FitRef);
    std::ostringstream out;
    const ConfigResult r = ParseConfig(w, "configs", "mine.cfg", out);
    EXPECT_EQ(r.outcome, ConfigResult::Outcome::NotFound);
    EXPECT_FALSE(w.FitRef);
    EXPECT_EQ(out.str(), "WARNING: unable to find default.cfg config file\n");
    EXPECT_EQ(w.datadir, ".");
}

TEST_F(ConfigFile, LooksInTheWorkingDirectoryFirstThenTheFolder) {
    // At first only the folder has the file, which shows that the folder is searched. The second
    // half adds one in the working directory, and its port 2222 must win over 1111.
    write("configs/default.cfg", "[comms]\nport = 1111\n");
    {
        Wmv w;
        std::ostringstream out;
        const ConfigResult r = ParseConfig(w, "configs", "default.cfg", out);
        ASSERT_EQ(r.outcome, ConfigResult::Outcome::Read);
        EXPECT_EQ(w.port, 1111);
        EXPECT_NE(r.path.find("configs"), std::string::npos);
    }
    write("default.cfg", "[comms]\nport = 2222\n");
    {
        Wmv w;
        std::ostringstream out;
        const ConfigResult r = ParseConfig(w, "configs", "default.cfg", out);
        ASSERT_EQ(r.outcome, ConfigResult::Outcome::Read);
        EXPECT_EQ(w.port, 2222);
        // A file from the working directory is reported by its bare name, without a folder.
        EXPECT_EQ(r.path, "default.cfg");
    }
}

TEST_F(ConfigFile, MissingFolderAndDirectoryNameAreNotFiles) {
    // Writing a file called inner below it makes configs/default.cfg a directory. The name then
    // exists but cannot be read as a configuration, and must count as not found.
    write("configs/default.cfg/inner", "x");
    Wmv w;
    std::ostringstream out;
    EXPECT_EQ(ParseConfig(w, "nowhere", "default.cfg", out).outcome,
              ConfigResult::Outcome::NotFound);
    EXPECT_EQ(ParseConfig(w, "configs", "default.cfg", out).outcome,
              ConfigResult::Outcome::NotFound);
}

TEST(ShippedConfigs, ReadWithoutErrorsOrWarnings) {
    for (const char* name : {"default.cfg", "demo.cfg"}) {
        Wmv w;
        std::ostringstream out;
        // VEK_SOURCE_DIR has to come from the build. Since the working directory is searched
        // first, a default.cfg lying where the test runs would be read in place of the shipped
        // one.
        const ConfigResult r = ParseConfig(w, std::string(VEK_SOURCE_DIR) + "/configs", name, out);
        EXPECT_EQ(r.outcome, ConfigResult::Outcome::Read) << name << ": " << r.message;
        EXPECT_EQ(out.str(), "") << name;
        // The reader switches FitRef off unless the file asks for it, so both shipped files have
        // to set it.
        EXPECT_TRUE(w.FitRef) << name;
        EXPECT_EQ(w.units, "nm vac");
        if (std::string(name) == "default.cfg") {
            EXPECT_FALSE(w.ip.has_value());
            // The measurement server on this computer only, where the
            // Python client looks for it.
            EXPECT_EQ(w.server_port, 7803);
            EXPECT_EQ(w.server_address, "127.0.0.1");
            EXPECT_EQ(w.fontsize, 11);  // left to the desktop
            EXPECT_EQ(w.interval, 1.0); // one record line a second
            EXPECT_FALSE(w.publish.enabled());
            EXPECT_EQ(w.publish.commands, PublishConfig::Commands::No);
        } else {
            EXPECT_EQ(w.ip, "127.0.0.1");
            EXPECT_EQ(w.port, 7802);
            EXPECT_EQ(w.server_port, 7803);
            EXPECT_EQ(w.server_address, "127.0.0.1");
        }
    }
}
