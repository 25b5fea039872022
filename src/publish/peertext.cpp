/*
 * Escapes a peer's bytes into bounded log text and rations log lines by windows that open when a
 * line arrives. admit() and takeLeftOut() share one left-out count, and whichever takes it sets it
 * to zero. Neither locks, so calls from several threads need outside ordering.
 */
#include "publish/peertext.h"

namespace publish {

std::string peerText(std::string_view text, std::size_t max) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char ch : text) {
        // Unsigned, or a byte from 0x80 up could index kHex negatively.
        const auto c = static_cast<unsigned char>(ch);
        char piece[4];
        std::size_t n = 0;
        if (c == '\\') {
            piece[n++] = '\\';
            piece[n++] = '\\';
        } else if (c < 0x20 || c >= 0x7f) {
            piece[n++] = '\\';
            piece[n++] = 'x';
            piece[n++] = kHex[c >> 4];
            piece[n++] = kHex[c & 15];
        } else {
            piece[n++] = ch;
        }
        // Tested before appending, so escapes stay whole: with max 5, "ab" and a newline need 2 +
        // 4 bytes and give "ab...". The dots come on top of max.
        if (out.size() + n > max) return out + "...";
        out.append(piece, n);
    }
    return out;
}

bool PeerLogLimit::admit(double now, std::size_t* left) {
    if (!windowStart_ || now < *windowStart_ || now - *windowStart_ >= seconds_) {
        windowStart_ = now;
        written_ = 0;
    }
    if (written_ >= lines_) {
        ++leftOut_;
        return false;
    }
    ++written_;
    // Without left, the count is still cleared below and lost.
    if (left) *left = leftOut_;
    leftOut_ = 0;
    return true;
}

std::size_t PeerLogLimit::takeLeftOut(double now) {
    if (leftOut_ == 0 || !windowStart_) return 0;
    if (now >= *windowStart_ && now - *windowStart_ < seconds_) return 0; // window still running
    const std::size_t n = leftOut_;
    leftOut_ = 0;
    windowStart_.reset();
    return n;
}

std::string leftOutNote(std::size_t n) {
    if (n == 0) return {};
    return " (" + std::to_string(n) + " similar line" + (n == 1 ? "" : "s") + " left out)";
}

} // namespace publish
