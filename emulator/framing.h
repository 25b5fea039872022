// Splits the byte stream of one link into commands. A command ends at a line
// feed (a carriage return before it is dropped); bytes left without a line feed
// at the end of a burst are a command of their own once they look complete or
// nothing more arrives (the network link sends most commands that way).
#pragma once

#include <string>
#include <vector>

namespace orvemu {

class LineFramer {
public:
    // Appends received bytes; returns the commands completed by line feeds.
    std::vector<std::string> push(const std::string& bytes);
    // Bytes received since the last line feed.
    const std::string& pending() const { return pending_; }
    // Takes the pending bytes as one command.
    std::string takePending();
    void clear() { pending_.clear(); }

private:
    std::string pending_;
};

// Whether text without a line feed can be taken as a whole command at once
// (false for an unterminated quote, a trailing comma or missing numbers).
bool looksComplete(const std::string& text);

} // namespace orvemu
