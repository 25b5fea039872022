// Text that a broker's client sent (an MQTT command's payload), made fit for
// the log: one line, printable, at most 80 bytes, and at most a few lines a
// second with a count of those left out. Pure: no clock of its own.
//
// The measurement server has the same need for its clients' requests; when
// both are in one tree, one helper can serve the two.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace publish {

inline constexpr std::size_t kPeerTextMax = 80;

// The text as printable ASCII on one line: a byte below 0x20, 0x7f or from
// 0x80 up is written "\xNN" and a backslash "\\", so no line end, escape
// sequence or invalid UTF-8 reaches the log. At most `max` bytes of that
// (never an escape cut in two), followed by "..." when the text was cut.
std::string peerText(std::string_view text, std::size_t max = kPeerTextMax);

// At most `lines` log lines in each window of `seconds`; the lines beyond are
// left out and counted. Times are seconds of a monotonic clock the caller reads.
class PeerLogLimit {
public:
    explicit PeerLogLimit(int lines = 10, double seconds = 1.0)
        : lines_(lines), seconds_(seconds) {}

    // Whether a line may be written at `now`; when it may, *left (if given) is
    // the number of lines left out since the last one written.
    bool admit(double now, std::size_t* left = nullptr);
    // Lines left out whose window has ended, not yet told (then 0): for the
    // poll that writes nothing else, so the count reaches the log after a flood.
    std::size_t takeLeftOut(double now);

private:
    int lines_;
    double seconds_;
    std::optional<double> windowStart_;
    int written_ = 0;
    std::size_t leftOut_ = 0;
};

// " (N similar lines left out)" for N > 0, else "".
std::string leftOutNote(std::size_t n);

} // namespace publish
