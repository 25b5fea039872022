#pragma once
// Requests of the measurement server: pure parsing, no sockets.
//
// A request is the bytes of one read (at most kMaxRequestBytes). They are
// decoded as UTF-8, white space is removed from both ends and the text is split
// at every comma. The first field, trimmed and lower-cased, is the command; the
// other fields are kept exactly as sent.

#include <optional>
#include <string>
#include <vector>

namespace wmserver {

// Largest request read from a client at once.
constexpr int kMaxRequestBytes = 256;

struct Request {
    std::string command;           // trimmed, lower-cased
    std::vector<std::string> args; // untrimmed, as sent
};

Request parseRequest(const std::string& bytes);

// Unit named by a unit argument (last, wave, width, uncert, spectrum).
// Without an argument, or with one that names no unit, the display unit is
// used. The argument is trimmed and lower-cased; it selects a unit when it
// equals one of the unit names ignoring letter case, or when it begins with
// "c" (the wavenumber unit: "cm-1", "c"). Returns a name out of unitlist.
std::string selectUnit(const std::vector<std::string>& args, const std::string& displayUnit,
                       const std::vector<std::string>& unitlist);

// Flag argument of fast, twod and drift: "true" when absent. "1" and "true" mean
// on, "0" and "false" off, compared exactly as sent; anything else is no change.
std::optional<bool> parseFlag(const std::vector<std::string>& args);

} // namespace wmserver
