/*
 * Escapes text byte by byte up to a length limit, and counts log lines per time window. Dropped
 * lines add to one counter, which admit or takeDropped clears when it reports, so a drop is not
 * reported twice.
 */
#include "analysis/logsafe.h"

#include <algorithm>

std::string logSafe(std::string_view text, std::size_t max) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(std::min(text.size(), max) + 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::string piece;
        if (c == '\\')
            piece = "\\\\";
        else if (c < 0x20 || c >= 0x7f)
            piece = {'\\', 'x', hex[c >> 4], hex[c & 15]};
        else
            piece = std::string(1, static_cast<char>(c));
        // Tested before appending, so an escape goes in whole or not at all: with max 5, "ab" and
        // a line feed give "ab...". The dots come on top of max.
        if (out.size() + piece.size() > max) {
            out += "...";
            return out;
        }
        out += piece;
    }
    return out;
}

bool LogLimiter::admit(double now, std::size_t* dropped) {
    // A window opens at the first line after the last one ended; a clock that steps back also
    // opens one.
    if (!start_ || now - *start_ >= window_ || now < *start_) {
        start_ = now;
        used_ = 0;
    }
    if (used_ >= lines_) {
        ++dropped_;
        return false;
    }
    ++used_;
    if (dropped) *dropped = dropped_;
    dropped_ = 0;
    return true;
}

std::size_t LogLimiter::takeDropped(double now) {
    if (dropped_ == 0 || !start_ || (now - *start_ < window_ && now >= *start_)) return 0;
    const std::size_t n = dropped_;
    dropped_ = 0;
    start_.reset();
    return n;
}

std::string droppedNote(std::size_t dropped) {
    if (dropped == 0) return {};
    return " (" + std::to_string(dropped) + " similar message" + (dropped == 1 ? "" : "s") +
           " dropped)";
}
