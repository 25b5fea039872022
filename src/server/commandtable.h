#pragma once
// The one table of the server's commands: name, whether it steers, its help
// text, and its handler. The access rule (changesState), the help reply's
// list, docs/protocol.md and the manual's list all follow it (a test checks
// the documents against it).

#include "server/commands.h"

#include <string>
#include <vector>

namespace wmserver {

enum class Steers {
    never,       // reads: answered on the server's thread
    always,      // steers: run on the measurement thread, server_control applies
    withArgument // exposure: reads without argument, steers with one
};

struct CommandRow {
    const char* name;
    Steers steers;
    // wave, width, uncert: one measurement step first while acquisition is off.
    bool measuresWhenStopped;
    bool inHelpList;  // named in the help reply's "Valid commands:" line
    const char* args; // as written in the documents: "[,unit]", "" for none
    const char* help; // one line of what it does and answers
    // Reading part (null when the command only steers): from the latest
    // reading, any thread.
    Outcome (*read)(const Request&, const ReadContext&);
    // Steering part (null when it only reads): measurement thread.
    Outcome (*steer)(const Request&, Wmv&, ServerHandlers&);
};

// In the order of the help reply's list, then the commands it does not name.
const std::vector<CommandRow>& commandTable();
// The row of a command (lower-case), or null.
const CommandRow* findCommand(const std::string& name);
// Whether this request steers (the row's rule applied to its arguments).
bool steers(const CommandRow& row, const Request& request);

// "Valid commands: start, stop, ..." without its line end.
std::string validCommandsLine();

} // namespace wmserver
