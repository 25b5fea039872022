// Command line of orvemu.
#pragma once

#include "instrument.h"

#include <QStringList>

#include <optional>
#include <string>

namespace orvemu {

struct Options {
    std::string host = "127.0.0.1";
    int port = 7802;
    bool printPort = false;
    std::string ptyPath;
    bool realTiming = true;
    bool seedGiven = false;
    bool pks = false;       // be the PKS reference wavemeter
    bool discovery = false; // answer discovery datagrams
    int discoveryPort = 7802;
    InstrumentConfig instrument;
};

// The help text's list of emulator control commands.
const char* controlCommandHelp();

// Parses the arguments (argv[0] first). On failure returns nothing and sets
// error; --help and --version are handled by the parser itself (they exit).
std::optional<Options> parseOptions(const QStringList& args, std::string& error);

} // namespace orvemu
