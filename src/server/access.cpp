/*
 * Answers two yes-or-no questions about a request from its command table row; an unknown command
 * gets false from both.
 */
#include "server/access.h"

#include "server/commandtable.h"

namespace wmserver {

bool changesState(const Request& request) {
    const CommandRow* row = findCommand(request.command);
    return row && steers(*row, request);
}

bool measuresWhenStopped(const Request& request) {
    const CommandRow* row = findCommand(request.command);
    return row && row->measuresWhenStopped;
}

} // namespace wmserver
