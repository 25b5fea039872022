/*
 * Cuts a byte stream into commands at line feeds and judges whether an unterminated rest is
 * already whole. push() keeps the rest in pending_ across calls, so a command may arrive in
 * several pieces.
 */
#include "framing.h"

#include "textutil.h"

#include <algorithm>

namespace orvemu {

std::vector<std::string> LineFramer::push(const std::string& bytes) {
    std::vector<std::string> out;
    pending_ += bytes;
    std::string::size_type lf;
    while ((lf = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        pending_.erase(0, lf + 1);
    }
    return out;
}

std::string LineFramer::takePending() {
    std::string s;
    s.swap(pending_);
    if (!s.empty() && s.back() == '\r') s.pop_back();
    return s;
}

bool looksComplete(const std::string& text) {
    if (text.empty()) return false;
    if (std::count(text.begin(), text.end(), '"') % 2 != 0) return false;
    if (text.back() == ',') return false;
    const auto f = splitFields(text);
    // True when the command is of this kind but has fewer than n fields: "cam,gain,1" has three of
    // five, so more is awaited.
    auto needs = [&](const char* a, const char* b, std::size_t n) {
        return f.size() >= 2 && f[0] == a && f[1] == b && f.size() < n;
    };
    if (needs("cam", "fov", 6) || needs("cam", "gain", 5) || needs("cam", "time", 3)) return false;
    // Once a quote is present the text has begun, and the field count no longer matters.
    if ((needs("dis", "lin", 5) || needs("dis", "big", 5)) && text.find('"') == std::string::npos)
        return false;
    return true;
}

} // namespace orvemu
