#pragma once
// Text that a peer sent (a client's request, a broker message's payload), made
// fit for the log: one line, printable, short, and not so many lines that a
// peer floods the log. Pure: no Qt, no clock of its own.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Longest peer text a log line quotes, in bytes of the escaped text.
inline constexpr std::size_t kLogTextMax = 80;

// The text as printable ASCII on one line: bytes below 0x20, 0x7f and every
// byte from 0x80 up (so no escape sequence, no line end, no text direction
// mark and no invalid UTF-8 reaches the terminal) are written "\xNN", a
// backslash "\\". At most `max` bytes of that, never cutting an escape in two;
// a text that was cut ends in "...".
std::string logSafe(std::string_view text, std::size_t max = kLogTextMax);

// Rate limit for log lines caused by peers: at most `lines` lines in every
// window of `window_s` seconds; the lines beyond are dropped and counted.
// Times are seconds of any monotonic clock, passed in by the caller.
class LogLimiter {
public:
    explicit LogLimiter(int lines = 10, double window_s = 1.0) : lines_(lines), window_(window_s) {}

    // Whether a line may be written now. When it may, *dropped (if given) is
    // the count of lines dropped since the last one written (the caller adds
    // it to the line: "(N similar messages dropped)").
    bool admit(double now, std::size_t* dropped = nullptr);

    // The count of dropped lines not yet reported, once their window has
    // ended (then reset to 0); 0 while the window runs. The poll that writes
    // nothing else calls it so that the count reaches the log after a flood.
    std::size_t takeDropped(double now);

    std::size_t pending() const { return dropped_; }

private:
    int lines_;
    double window_;
    std::optional<double> start_; // start of the current window
    int used_ = 0;                // lines written in it
    std::size_t dropped_ = 0;     // dropped since the last report
};

// " (N similar messages dropped)" for N > 0, else "".
std::string droppedNote(std::size_t dropped);
