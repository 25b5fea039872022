// The measurement server's request parser on any bytes a client can send:
// one read of at most 256 bytes.
#include "fuzz_check.h"
#include "server/request.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 256));
    const wmserver::Request r = wmserver::parseRequest(bytes);

    // The command never keeps white space at its ends (it would never match a
    // command name), and a request without a comma has no arguments.
    if (!r.command.empty()) {
        FUZZ_CHECK(r.command.front() != ' ' && r.command.back() != ' ');
        FUZZ_CHECK(r.command.front() != '\n' && r.command.back() != '\n');
    }
    if (bytes.find(',') == std::string::npos) FUZZ_CHECK(r.args.empty());
    FUZZ_CHECK(r.args.size() <= bytes.size());

    // The unit is always the display unit or one out of the list.
    const std::vector<std::string> units{"nm vac", "nm air", "nm raw", "THz", "cm\u207B\u00B9"};
    const std::string unit = wmserver::selectUnit(r.args, "nm air", units);
    FUZZ_CHECK(std::find(units.begin(), units.end(), unit) != units.end());

    // A flag is on, off, or no change; on and off only for the four exact words.
    if (const auto flag = wmserver::parseFlag(r.args)) {
        if (!r.args.empty()) {
            const std::string& a = r.args.front();
            FUZZ_CHECK(a == "1" || a == "true" || a == "0" || a == "false");
            FUZZ_CHECK(*flag == (a == "1" || a == "true"));
        }
    }
    return 0;
}
