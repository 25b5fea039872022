#pragma once
// Requests of the measurement server: pure framing and parsing, no sockets.
//
// A client's bytes are cut into requests by LineFramer: a line feed (or CR LF)
// ends one. A request is decoded as UTF-8, white space is removed from both
// ends and the text is split at every comma. The first field, trimmed and
// lower-cased, is the command; the other fields are kept exactly as sent.

#include "analysis/unittable.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wmserver {

// Longest request, without its line end.
constexpr std::size_t kMaxRequestBytes = 256;
// Bytes without a line end that are followed by nothing for this long (s)
// are a request too (peers that send "wave" with no line end).
constexpr double kRequestIdleSeconds = 0.1;

inline constexpr const char* kErrTooLong = "ERR: request too long\n";

// Cuts one client's byte stream into requests, whatever pieces TCP delivers
// them in ("wa" then "ve\n" is one request; "wave\nwave\n" two).
//  - A line feed ends a request; a carriage return before it is dropped.
//  - Bytes with no line feed, followed by nothing for kRequestIdleSeconds,
//    are a request; an empty line right after such a request is dropped
//    silently (the line end that came late).
//  - A line longer than kMaxRequestBytes is one TooLong item, and the rest of
//    it, up to its line feed, is discarded.
// Holds at most kMaxRequestBytes + 1 bytes of an unfinished line, plus what the
// last feed brought.
class LineFramer {
public:
    struct Item {
        enum class Kind { Request, TooLong };
        Kind kind = Kind::Request;
        std::string text; // the request without its line end
    };

    // Bytes received at time now (seconds, monotonic).
    void feed(std::string_view bytes, double now);
    // The peer sends no more: unfinished bytes are a request now.
    void finish();

    // The next item at time now without taking it; null when none is ready.
    const Item* peek(double now);
    // Takes the item peek returned.
    void pop() { front_.reset(); }

    // Bytes held (received, not yet taken as items).
    std::size_t buffered() const { return buf_.size(); }
    // Whether a peek may return something (now or when the idle time ends).
    bool hasInput() const { return front_.has_value() || !buf_.empty(); }
    // Whether an item is ready whatever the time: a whole line, or one that
    // is already too long. While there is none, more bytes are wanted.
    bool hasLine() const;

private:
    std::optional<Item> cut(double now);

    std::string buf_;
    std::optional<Item> front_;
    double lastData_ = 0;
    bool discarding_ = false; // inside a line that was too long
    bool afterIdle_ = false;  // the last request ended by idleness
    bool finished_ = false;
};

struct Request {
    std::string command;           // trimmed, lower-cased
    std::vector<std::string> args; // untrimmed, as sent
};

Request parseRequest(const std::string& bytes);

// The unit of a unit argument: parseUnit of the first argument, else the
// display unit.
Unit unitOf(const Request& r, Unit displayUnit);

// Flag argument of fast, twod and drift: "true" when absent. "1" and "true" mean
// on, "0" and "false" off, compared exactly as sent; anything else is no change.
std::optional<bool> parseFlag(const std::vector<std::string>& args);

} // namespace wmserver
