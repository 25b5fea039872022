// The measurement server's request parser on any bytes a client can send (one
// line of at most 256 bytes), and its line framer on any byte stream.
#include "fuzz_check.h"
#include "server/commands.h"
#include "server/request.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The items a framer makes of `stream` fed in pieces of `piece` bytes, all at
// one moment (no idle time), the peer then finishing.
std::vector<std::string> frameAll(const std::string& stream, std::size_t piece) {
    wmserver::LineFramer f;
    std::vector<std::string> items;
    auto take = [&] {
        while (const auto* item = f.peek(0.0)) {
            items.push_back(item->kind == wmserver::LineFramer::Item::Kind::TooLong
                                ? std::string("\x01too long")
                                : item->text);
            f.pop();
        }
    };
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        f.feed(std::string_view(stream).substr(at, piece), 0.0);
        take();
        // an unfinished line is never held beyond one request and its CR
        FUZZ_CHECK(f.hasLine() || f.buffered() <= wmserver::kMaxRequestBytes + 1);
    }
    f.finish();
    take();
    return items;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The framer: the same requests however TCP cuts the stream; none holds a
    // line feed or exceeds 256 bytes; at most one item per line.
    {
        const std::string stream(reinterpret_cast<const char*>(data),
                                 std::min<std::size_t>(size, 4096));
        const auto whole = frameAll(stream, stream.size() + 1);
        const std::size_t piece = size > 0 ? 1 + data[0] % 7 : 1;
        FUZZ_CHECK(frameAll(stream, piece) == whole);
        FUZZ_CHECK(frameAll(stream, 1) == whole);
        for (const std::string& r : whole) {
            FUZZ_CHECK(r.find('\n') == std::string::npos);
            FUZZ_CHECK(r.size() <= wmserver::kMaxRequestBytes);
        }
        FUZZ_CHECK(whole.size() <=
                   static_cast<std::size_t>(std::count(stream.begin(), stream.end(), '\n')) + 1);
    }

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

    // The unit is the display unit unless the first argument names one.
    const Unit unit = wmserver::unitOf(r, Unit::nm_air);
    FUZZ_CHECK(unit == Unit::nm_air || (!r.args.empty() && parseUnit(r.args.front()) == unit));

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
