#pragma once

// Stands in for the process's own output (or error) stream: while no capture
// is active, the stream writes into a string the test can read.

#include <ostream>
#include <sstream>
#include <string>

class ProcessStream {
public:
    explicit ProcessStream(std::ostream& stream)
        : stream_(stream), previous_(stream.rdbuf(text_.rdbuf())) {}
    ~ProcessStream() { stream_.rdbuf(previous_); }
    ProcessStream(const ProcessStream&) = delete;
    ProcessStream& operator=(const ProcessStream&) = delete;

    std::string text() const { return text_.str(); }
    bool isCurrent() const { return stream_.rdbuf() == text_.rdbuf(); }

private:
    std::ostream& stream_;
    std::ostringstream text_;
    std::streambuf* previous_;
};
