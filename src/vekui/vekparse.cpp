/*
 * Turns the instrument's reply texts, addresses, versions and scripts into values, and does no
 * input or output itself. The functions keep no state between calls, so their order is free,
 * except that parseInfo() takes fields as splitInfo() cuts them. Unusable dictionary or version
 * replies raise DeviceError, while bad addresses, numbers or units raise PreconditionError. Other
 * odd input mostly yields empty or zero fields.
 */
#include "vekui/vekparse.h"

#include "vekui/vekerrors.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace vekparse {

namespace {

// The cast is needed because std::isspace is undefined for negative char values, which bytes above
// 0x7F can be.
bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool startsWith(const std::string& s, const std::string& p) {
    return s.compare(0, p.size(), p) == 0;
}

// Keeps empty pieces and returns at least one: "a,,b" gives "a", "", "b", and an empty text gives
// one empty piece.
std::vector<std::string> splitAt(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Power of ten of a unit's SI prefix and the base unit left.
std::pair<int, std::string> splitPrefix(const std::string& unit) {
    // A single letter is a base unit, so "m" stays "m" while "mV" gives -3 and "V".
    if (unit.size() < 2) return {0, unit};
    static const std::pair<char, int> prefixes[] = {{'T', 12}, {'G', 9},   {'M', 6},
                                                    {'k', 3},  {'m', -3},  {'u', -6},
                                                    {'n', -9}, {'p', -12}, {'f', -15}};
    for (const auto& [c, p] : prefixes)
        if (unit[0] == c) return {p, unit.substr(1)};
    return {0, unit};
}

// std::stod stops at the first character it cannot use, so "12x" would pass as 12; comparing used
// with the length rejects it. Values out of double's range fail with the same message.
double toDouble(const std::string& s) {
    std::size_t used = 0;
    double v = 0;
    try {
        v = std::stod(s, &used);
    } catch (const std::exception&) {
        throw PreconditionError("could not convert '" + s + "' to a number");
    }
    if (used != s.size()) throw PreconditionError("could not convert '" + s + "' to a number");
    return v;
}

} // namespace

std::string trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && isSpace(s[a]))
        ++a;
    while (b > a && isSpace(s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

// Sorts the address into serial name, device path or network host, in that order. The serial cases
// cut at the first space, so "COM3 Adapter" becomes "COM3", and return without setting host or
// port.
Address normaliseAddress(const std::string& addr, std::optional<int> port) {
    if (addr.empty()) throw PreconditionError("No address specified");
    Address a;
    if (startsWith(addr, "COM") || addr == "USB") {
        // A given port replaces the number in the address: "COM3" with port 5 gives "COM5", and so
        // does "USB".
        std::string c = port ? "COM" + std::to_string(*port) : addr;
        c = c.substr(0, c.find(' '));
        a.connection = c;
        a.is_usb = true;
        return a;
    }
    if (startsWith(addr, "/dev/")) { // a serial device path, as on Linux
        a.connection = addr.substr(0, addr.find(' '));
        a.is_usb = true;
        return a;
    }
    // A port inside the address wins over the port argument; "unit" alone with no argument becomes
    // "unit:7802".
    const auto colon = addr.find(':');
    if (colon == std::string::npos) {
        a.host = addr;
        a.port = port.value_or(7802);
        a.connection = addr + ":" + std::to_string(a.port);
    } else {
        a.connection = addr;
        a.host = addr.substr(0, colon);
        const std::string p = addr.substr(colon + 1);
        char* end = nullptr;
        const long v = std::strtol(p.c_str(), &end, 10);
        // Text after the colon that is not wholly a number from 1 to 65535 gives port 0 instead of
        // an exception, so "unit:80x" has port 0.
        a.port = (end && *end == '\0' && !p.empty() && v > 0 && v < 65536) ? int(v) : 0;
    }
    return a;
}

// Splits at the colons, so each piece between two of them holds a value and then the next key.
// "A:1,B:2" gives the pieces "A", "1,B" and "2", and from them the pairs A=1 and B=2. Pairs keep
// the reply's order, and a repeated key is kept as a further pair.
Dict parseDict(const std::string& replyIn, const std::string& cmd) {
    std::string reply = replyIn;
    // Removes "OK" and the one character after it; a bare "OK" becomes empty and fails the colon
    // test below.
    if (startsWith(reply, "OK")) reply = trim(reply.size() > 3 ? reply.substr(3) : "");
    if (reply.find(':') == std::string::npos) throw DeviceError("Not a dictionary", cmd);
    // A single comma anywhere makes the comma the separator; only without one are lines separated.
    const char sep = reply.find(',') != std::string::npos ? ',' : '\n';
    const auto pieces = splitAt(reply, ':');
    Dict d;
    std::string key = pieces[0];
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        const std::string& p = pieces[i];
        // Searching from the right lets a value contain separators: in "A:1,2,B:3" the middle
        // piece "1,2,B" gives the value "1,2" and the key "B". Without a separator the value is
        // empty and the whole piece is the next key.
        const auto at = p.rfind(sep);
        const std::string value = at == std::string::npos ? std::string() : p.substr(0, at);
        d.emplace_back(trim(key), trim(value));
        key = at == std::string::npos ? p : p.substr(at + 1);
    }
    const std::string& last = pieces.back();
    const auto at = last.rfind(sep);
    // The last piece has no key after it; a closing separator is cut off, so "2," gives "2".
    d.emplace_back(trim(key), trim(at == std::string::npos ? last : last.substr(0, at)));
    return d;
}

// Takes three words and then the rest as one field with its inner spaces: "T C-1 2.0 My unit 0042"
// ends in "My unit 0042". A shorter reply gets one empty field appended, so the result has one to
// four fields and is never empty.
std::vector<std::string> splitInfo(const std::string& reply) {
    std::vector<std::string> f;
    std::size_t i = 0;
    const std::size_t n = reply.size();
    while (f.size() < 3) {
        while (i < n && isSpace(reply[i]))
            ++i;
        if (i >= n) break;
        std::size_t j = i;
        while (j < n && !isSpace(reply[j]))
            ++j;
        f.push_back(reply.substr(i, j - i));
        i = j;
    }
    if (f.size() == 3) {
        while (i < n && isSpace(reply[i]))
            ++i;
        const std::string rest = trim(reply.substr(std::min(i, n)));
        if (!rest.empty()) f.push_back(rest);
    }
    if (f.size() < 4) f.emplace_back();
    return f;
}

InfoRecord parseInfo(const std::vector<std::string>& fields) {
    InfoRecord r;
    // Missing fields read as empty, as splitInfo() may return fewer than four.
    auto field = [&](std::size_t k) { return k < fields.size() ? fields[k] : std::string(); };
    r.type = field(0);
    const std::string f2 = field(1);
    r.ver = field(2);
    const std::string f4 = field(3);
    // The first dash ends the code and the last one starts the revision, so a model may contain
    // dashes: "AB-X-Y-R12" gives code "AB", model "X-Y" and rev 12. With one dash, as in "AB-3",
    // the model stays empty and rev is 3.
    const auto dash = f2.find('-');
    if (dash != std::string::npos) {
        r.code = f2.substr(0, dash);
        const std::string rest = f2.substr(dash + 1);
        std::string revText = rest;
        const auto last = rest.rfind('-');
        if (last != std::string::npos) {
            r.model = rest.substr(0, last);
            revText = rest.substr(last + 1);
        }
        std::size_t k = revText.size();
        while (k > 0 && std::isdigit(static_cast<unsigned char>(revText[k - 1])))
            --k;
        const std::string digits = revText.substr(k);
        // Fewer than ten digits always fit an int, so std::stoi cannot overflow; otherwise rev
        // keeps its initial value.
        if (!digits.empty() && digits.size() < 10) r.rev = std::stoi(digits);
    } else {
        // No hardware code of the form code-model-rev: code, model empty, rev 0.
        r.code = f2;
    }
    r.iap = r.ver.find("IAP") != std::string::npos;
    // The last word is the serial and what precedes it the name: "My unit 0042" gives "My unit"
    // and "0042". A single word serves as both.
    const auto sp = f4.rfind(' ');
    if (sp != std::string::npos) {
        r.name = f4.substr(0, sp);
        r.serial = f4.substr(sp + 1);
    } else {
        r.name = f4;
        r.serial = f4;
    }
    return r;
}

std::map<std::string, std::string> parseVersions(const std::string& replyIn) {
    const std::string reply = trim(replyIn);
    if (reply == "Command not defined") throw DeviceError("Incompatible firmware", "ver");
    std::map<std::string, std::string> v;
    // A reply without names is one bare version and is filed whole under "UC".
    if (reply.find(':') == std::string::npos) {
        v["UC"] = reply;
        return v;
    }
    const char sep = reply.find(',') != std::string::npos ? ',' : '\n';
    for (const std::string& raw : splitAt(reply, sep)) {
        const std::string item = trim(raw);
        if (startsWith(item, "OK")) continue;
        const auto colon = item.find(':');
        if (colon == std::string::npos) continue; // no name: nothing to file it under
        const std::string name = trim(item.substr(0, colon));
        std::string value = trim(item.substr(colon + 1));
        // For "FW 1.2 beta" the last space is at 6 and the one before at 2, so the middle is
        // "1.2". "v 1.2" has no earlier space and also gives "1.2"; a single word is kept.
        const auto last = value.rfind(' ');
        if (last != std::string::npos) {
            const auto before = value.rfind(' ', last == 0 ? 0 : last - 1);
            const std::size_t from = before == std::string::npos ? 0 : before + 1;
            const std::string middle = value.substr(from, last - from);
            // Two words: the second; three or more: the last but one.
            value = before == std::string::npos ? value.substr(last + 1) : middle;
        }
        // A name that occurs twice keeps its later value.
        v[name] = value;
    }
    return v;
}

// Compares part by part as numbers, so test "1.10" satisfies required "1.9", which a text
// comparison would refuse. Only parts present in both count: required "1.2.3" accepts "1.2".
bool check_version(const std::string& required_ver, const std::string& test_ver) {
    const auto req = splitAt(required_ver, '.');
    const auto tst = splitAt(test_ver, '.');
    for (std::size_t i = 0; i < std::min(req.size(), tst.size()); ++i) {
        const long r = std::strtol(req[i].c_str(), nullptr, 10);
        const long t = std::strtol(tst[i].c_str(), nullptr, 10);
        if (t > r) return true;
        if (t < r) return false;
    }
    return true;
}

// Scales by the difference of the prefixes: 2 from "mV" to "uV" is 2 times 10 to the power -3 + 6,
// which is 2000. Empty units_out means no conversion, and different base units are refused.
double convert_measurement(double val, const std::string& units_out,
                           const std::string& default_units) {
    const std::string& in = default_units;
    if (units_out.empty() || in == units_out) return val;
    const auto [pin, bin] = splitPrefix(in);
    const auto [pout, bout] = splitPrefix(units_out);
    if (bin != bout) throw PreconditionError("Units mismatch");
    return val * std::pow(10.0, pin - pout);
}

double convert_measurement(const std::string& val, const std::string& units_out,
                           const std::string& default_units,
                           const std::function<double(const std::string&)>& type) {
    // Uses only the text before the first comma. A unit after the number overrides default_units:
    // "1.5 mV,3" is 1.5 in "mV".
    const auto w = words(val.substr(0, val.find(',')));
    if (w.empty()) throw PreconditionError("could not convert '' to a number");
    const double v = type ? type(w[0]) : toDouble(w[0]);
    return convert_measurement(v, units_out, w.size() > 1 ? w[1] : default_units);
}

// Counts blank and comment lines too, so each number, starting from 1, is the command's line in
// the text. A '#' starts a comment wherever it stands, even inside quotes.
std::vector<std::pair<int, std::string>> parseScript(const std::string& text) {
    std::vector<std::pair<int, std::string>> out;
    std::istringstream in(text);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        ++n;
        const std::string cmd = trim(line.substr(0, line.find('#')));
        if (!cmd.empty()) out.emplace_back(n, cmd);
    }
    return out;
}

std::string printable(const std::string& bytes, std::size_t limit) {
    std::string out;
    // The limit counts input bytes; the output can be up to four times as long.
    const std::size_t n = std::min(bytes.size(), limit);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            // Doubling the backslash keeps a real one distinguishable from the escapes written
            // here.
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Decodes each sequence to its code point and checks that. C3 A9 has one following byte: 3 from
// the lead, shifted by 6, plus 0x29 gives 0xE9, which is accepted. An empty text is valid.
bool isUtf8(const std::string& s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int len = 0;
        unsigned min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 1;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 2;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 3;
            min = 0x10000;
        } else {
            return false;
        }
        // The sequence's last byte would be at i + len, so a text cut off in mid-character is
        // refused before it is read.
        if (i + len >= n) return false;
        unsigned cp = c & (0x3F >> len);
        for (int k = 1; k <= len; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Refuses values encoded in more bytes than they need (C0 AF decodes to 0x2F, below 0x80),
        // values past the Unicode range and surrogates.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len + 1;
    }
    return true;
}

} // namespace vekparse
