#include "server/access.h"

#include <algorithm>
#include <array>

namespace wmserver {

bool changesState(const Request& request) {
    static const std::array<const char*, 7> steering{"start", "stop", "fast", "twod",
                                                     "drift", "die",  "kill"};
    if (request.command == "exposure") return !request.args.empty();
    return std::any_of(steering.begin(), steering.end(),
                       [&](const char* c) { return request.command == c; });
}

bool measuresWhenStopped(const Request& request) {
    return request.command == "wave" || request.command == "width" || request.command == "uncert";
}

} // namespace wmserver
