// Settings that used to be taken without a word: values far outside what the
// program can use stop the reading with one line; unknown, misspelt and
// repeated keys load (old files keep working) with one warning line each,
// naming file, line and key.
#include "core/config.h"
#include "core/wmargs.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Keeps the filled record beside the outcome and the printed text, so a test can check what a text
// stored as well as what was said about it.
struct Loaded {
    ConfigResult result;
    std::string printed;
    Wmv wmv;
};

// Runs the reader on a fresh Wmv with its defaults, so no case sees values left by another. The
// name "lab.cfg" is only a label here: the settings come from the text, and the messages carry the
// label.
Loaded load(const std::string& text) {
    Loaded l;
    std::ostringstream out;
    l.result = applyConfigText(l.wmv, text, "lab.cfg", out);
    l.printed = out.str();
    return l;
}

// A final line feed gives no extra empty entry: "a\nb\n" yields two lines and an empty text yields
// none. The tests can therefore take the number of entries as the number of warnings.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(SettingsTable, ValuesOutsideTheirRangeStopTheReading) {
    struct Case {
        const char* text;
        const char* says; // the range in words
    };
    const Case cases[] = {
        {"[interval]\ninterval = 1e300\n", "a time in s from 0 to 86400"},
        {"[interval]\nmaxinterval = 1e300\n", "a time in s above 0, at most 86400"},
        {"[comms]\ntimeout_multiplier = 1e-300\n", "a number from 0.001 to 1000"},
        {"[comms]\ntimeout_multiplier = 5000\n", "a number from 0.001 to 1000"},
        {"[sensor]\nmaxshutter = 1e12\n", "an exposure in ms above 0 and at most 1000000"},
        {"[sensor]\nshutter = 2e6\n", "an exposure in ms above 0 and at most 1000000"},
        {"[pid]\npidinterval = 1e300\n", "a time in s above 0, at most 3600"},
        {"[display]\norvwidth = 1e300\n", "a width in pm from 0 to 1000"},
    };
    // An error is returned in the result's message, while warnings go to the stream. Each message
    // must hold the file name and the allowed range in words.
    for (const Case& c : cases) {
        const Loaded l = load(c.text);
        EXPECT_EQ(l.result.outcome, ConfigResult::Outcome::Error) << c.text;
        EXPECT_NE(l.result.message.find("lab.cfg"), std::string::npos) << l.result.message;
        EXPECT_NE(l.result.message.find(c.says), std::string::npos) << l.result.message;
        // A line feed anywhere fails this, even at the very end: the message is one line without
        // its ending.
        EXPECT_EQ(l.result.message.find('\n'), std::string::npos) << l.result.message;
    }
    // The edges are taken.
    for (const char* text :
         {"[interval]\ninterval = 86400\nmaxinterval = 86400\n",
          "[comms]\ntimeout_multiplier = 0.001\n", "[sensor]\nmaxshutter = 1000000\n"}) {
        // Limits that belong to the range must load: 86400 for both intervals, 0.001 as the lowest
        // multiplier and 1000000 as the longest shutter.
        EXPECT_EQ(load(text).result.outcome, ConfigResult::Outcome::Read) << text;
    }
}

TEST(SettingsTable, UnknownAndRepeatedKeysLoadWithOneWarningEach) {
    struct Case {
        const char* text;
        std::vector<std::string> warnings; // each a part of its own line, in order
    };
    const Case cases[] = {
        {"[comms]\nserver_prot = 7803\n",
         {"WARNING: config file \"lab.cfg\", line 2: unknown key server_prot in [comms] is "
          "ignored; did you mean server_port?"}},
        {"[comms]\nport = 7811\n\n; again\nport = 7812\n",
         {"WARNING: config file \"lab.cfg\", line 5: key port in [comms] given again (first on "
          "line 2); the value on line 5 is used"}},
        {"[comms]\nport = 1\nPORT = 2\nport = 7813\n",
         {"line 3: key PORT in [comms] given again (first on line 2); the value on line 4 is used",
          "line 4: key port in [comms] given again (first on line 2); the value on line 4 is "
          "used"}},
        {"[display]\nserver_port = 7803\n",
         {"line 2: unknown key server_port in [display] is ignored; server_port belongs in "
          "[comms]"}},
        {"[comms]\nxyzzy = 1\n", {"line 2: unknown key xyzzy in [comms] is ignored"}},
        {"[nosuch]\na = 1\nb = 2\n[comms]\nport = 7802\n",
         {"line 2: unknown section [nosuch]; its keys are ignored"}},
        {"[comms]\nport = 7802\n\x1b[31mred = 1\n",
         {"line 3: unknown key \\x1b[31mred in [comms] is ignored"}},
        {"[comms]\nport = 7802\n[display]\nunits = THz\n", {}},
    };
    for (const Case& c : cases) {
        const Loaded l = load(c.text);
        ASSERT_EQ(l.result.outcome, ConfigResult::Outcome::Read) << c.text << l.result.message;
        const std::vector<std::string> lines = linesOf(l.printed);
        // The counts must agree before the loop starts, because it uses the index of a printed
        // line to look into the expected warnings. The last case expects none, so a clean file
        // must print nothing.
        ASSERT_EQ(lines.size(), c.warnings.size()) << c.text << "\n" << l.printed;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_NE(lines[i].find(c.warnings[i]), std::string::npos) << lines[i];
            // Searching backwards from position 0 can match only at the start, so this asks
            // whether the line begins with the prefix.
            EXPECT_EQ(lines[i].rfind("WARNING: config file \"lab.cfg\", line ", 0), 0u) << lines[i];
        }
    }
    // The last of a repeated key wins, and the rest of the file is read.
    const Loaded twice =
        load("[comms]\nport = 7811\nport = 7812\nserver_prot = 1\nip = 10.0.0.9\n");
    EXPECT_EQ(twice.wmv.port, 7812);
    EXPECT_EQ(twice.wmv.ip, "10.0.0.9");
    // The misspelt server_prot = 1 must not reach server_port. Comparing with a new Wmv keeps the
    // check right if the default changes.
    EXPECT_EQ(twice.wmv.server_port, Wmv().server_port);
}

TEST(SettingsTable, ManyUnknownKeysAreOneScreenNotAFlood) {
    std::string text = "[comms]\n";
    // The number makes every key different, so none of them also counts as a repeat.
    for (int i = 0; i < 5000; ++i)
        text += "unknown" + std::to_string(i) + " = 1\n";
    const Loaded l = load(text);
    ASSERT_EQ(l.result.outcome, ConfigResult::Outcome::Read);
    const std::vector<std::string> lines = linesOf(l.printed);
    // Twenty warnings are printed in full and one closing line counts the rest: 5000 - 20 = 4980,
    // which makes 21 lines.
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines.back(),
              "WARNING: config file \"lab.cfg\": 4980 more warnings like these not shown");
}

TEST(SettingsTable, CommandLineValuesOutsideTheirRangeEndWithStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // An empty file name is refused in both spellings, as a separate empty argument and as nothing
    // after the equals sign.
    const Case cases[] = {
        {{"-m", "1e12"}, "argument -m: value '1e12' out of range"},
        {{"-t", "1e-300"}, "argument -t: value '1e-300' out of range"},
        {{"--record", ""}, "argument --record: expected a file name"},
        {{"--record="}, "argument --record: expected a file name"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        const auto status = endByCommandLine(parseCommandLine(c.args), "vekwave", "1.0", out, err);
        // An empty status would mean that the program goes on, so it must hold a value before it
        // is read below.
        ASSERT_TRUE(status.has_value()) << c.args[0];
        EXPECT_EQ(*status, 2) << c.args[0];
        EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
    }
}

} // namespace
