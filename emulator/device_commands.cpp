// The instrument's own command set: sensor, read-out, stored parameters,
// housekeeping, display, own reading and PID.
#include "instrument.h"

#include "textutil.h"

#include <algorithm>
#include <cmath>

namespace orvemu {

namespace {

// Used where a command is known but its arguments are not acceptable; unknown() answers commands
// and subcommands that do not exist or that the configured firmware lacks.
Reply err(const std::string& why) {
    return Reply::text("ERR " + why);
}
Reply unknown() {
    return Reply::text("Unknown command");
}

bool isDeviceUnit(const std::string& u) {
    for (const char* k : {"vac", "air", "raw", "thz", "num", "col"})
        if (u == k) return true;
    return false;
}

// Text between the first pair of double quotes, or the rest as it stands.
std::string quotedText(const std::string& rest) {
    // Keeps commas inside the quotes: "a,b" in quotes gives a,b. If the closing quote is missing,
    // everything after the opening one is taken.
    const auto a = rest.find('"');
    if (a == std::string::npos) return rest;
    const auto b = rest.find('"', a + 1);
    return rest.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

} // namespace

// Dispatches on the first field. f[0] is read without a check, so splitFields has to return at
// least one field even for an empty command. The raw command goes along to the handlers whose text
// arguments may contain commas, since the split fields no longer show where such a text began.
Reply Instrument::deviceCommand(const std::string& cmd) {
    const auto f = splitFields(cmd);
    const std::string& w = f[0];
    if (w == "info") return Reply::text(infoLine());
    if (w == "help")
        return Reply::text("Commands: info ver units temp tavg pressure tboot ontime dac wav cam "
                           "sfi sse get set eep dis disp run pid ufl emu");
    if (w == "ver") return Reply::text(cfg_.firmware.text());
    if (w == "sfi" || w == "sse") {
        // Both read a single row of the window, sse the one after that of sfi. ncols holds the
        // column count less one, hence the + 1: 2591 stands for 2592 columns.
        const int r = sensor_.rowstart + (w == "sse" ? 1 : 0);
        return frame(r, sensor_.colstart, 1, sensor_.ncols + 1);
    }
    if (w == "cam") return cameraCommand(f);
    if (w == "get" || w == "set" || w == "eep") return paramCommand(f, cmd);
    if (w == "units") {
        // Without an argument this is a query; with one it sets the default unit that wav uses.
        if (f.size() == 1) return Reply::text(units_);
        if (!isDeviceUnit(f[1])) return err("bad unit");
        units_ = f[1];
        return Reply::ok();
    }
    if (w == "temp") {
        // A missing number means sensor 1, and 0 is accepted and also reads sensor 1. Index 0 of
        // readTemperature is used only by tavg.
        const auto n = f.size() > 1 ? parseInt(f[1]) : std::optional<long long>(1);
        if (!n || *n < 0 || *n > 2) return err("bad sensor");
        return Reply::text(formatFixed(readTemperature(*n == 2 ? 2 : 1), 3));
    }
    if (w == "tavg") {
        // Firmware without this feature answers just as it does to a command it has never heard
        // of.
        if (!cfg_.firmware.hasTempAverage()) return unknown();
        return Reply::text(formatFixed(readTemperature(0), 4));
    }
    if (w == "pressure") return Reply::text(formatFixed(readPressure(), 2));
    if (w == "tboot") return Reply::text(formatFixed(tboot_, 2));
    // The count starts at 3600, as if the instrument had already been on for an hour.
    if (w == "ontime") return Reply::text(std::to_string(3600 + static_cast<long long>(now())));
    if (w == "dac") {
        const auto code = f.size() > 1 ? parseInt(f[1]) : std::nullopt;
        if (!code) return err("bad code");
        // Maps the 12-bit code linearly to volts: 0 gives -2.5, 4095 gives 4095 / 819 - 2.5 = 2.5.
        // Codes outside the range are clamped, not refused.
        dacVolts_ = std::clamp(static_cast<double>(*code), 0.0, 4095.0) / 819.0 - 2.5;
        return Reply::ok();
    }
    if (w == "dis" || w == "disp") return displayCommand(f, cmd);
    if (w == "wav") {
        // A unit given here applies to this reading only and leaves units_ unchanged. It is not
        // checked beforehand; ownReading returning no value is what leads to the error.
        const std::string unit = f.size() > 1 ? f[1] : units_;
        const auto v = ownReading(unit);
        if (!v) return err("bad unit");
        return Reply::text(formatFixed(*v, unit == "col" ? 4 : 6));
    }
    if (w == "run" || w == "pid") return cfg_.firmware.hasPid() ? pidCommand(f) : unknown();
    return unknown();
}

// All fields after the subcommand are parsed as integers first, so a malformed number is refused
// before any sensor setting changes.
Reply Instrument::cameraCommand(const std::vector<std::string>& f) {
    const std::string sub = f.size() > 1 ? f[1] : "";
    std::vector<long long> n;
    for (std::size_t i = 2; i < f.size(); ++i) {
        const auto v = parseInt(f[i]);
        if (!v) return err("bad number");
        n.push_back(*v);
    }
    if (sub == "time") {
        // The width must fit in 32 bits, because vars reports it as two 16-bit halves, the high
        // one first: 70000 reads back as 1 and 4464.
        if (n.size() != 1 || n[0] < 1 || n[0] > 0xFFFFFFFFLL) return err("bad shutter width");
        sensor_.sw = static_cast<long>(n[0]);
        return Reply::ok();
    }
    if (sub == "gain") {
        // All three values are checked before the first is stored, so a refused command leaves the
        // old gains in place.
        if (n.size() != 3 || n[0] < 0 || n[1] < 0 || n[1] > 1 || n[2] < 1 || n[2] > 63)
            return err("bad gain");
        sensor_.gainD = static_cast<int>(n[0]);
        sensor_.gainM = static_cast<int>(n[1]);
        sensor_.gainG = static_cast<int>(n[2]);
        return Reply::ok();
    }
    if (sub == "fov") {
        // A window may reach past the right edge (its columns there read dark),
        // but must start on the sensor and be no larger than it.
        if (n.size() != 4 || n[0] < 0 || n[0] >= kSensorHeight || n[1] < 0 ||
            n[1] >= kSensorWidth || n[2] < 0 || n[2] >= kSensorHeight || n[3] < 0 ||
            n[3] >= kSensorWidth || n[0] + n[2] >= kSensorHeight)
            return err("bad field of view");
        // nrows and ncols are stored as sent, one less than the size that bsnap reads. The check
        // keeps rowstart + nrows below the sensor height, so the last row read still lies on the
        // sensor.
        sensor_.rowstart = static_cast<int>(n[0]);
        sensor_.colstart = static_cast<int>(n[1]);
        sensor_.nrows = static_cast<int>(n[2]);
        sensor_.ncols = static_cast<int>(n[3]);
        return Reply::ok();
    }
    if (sub == "vars") {
        return Reply::text(std::to_string(sensor_.rowstart) + " " +
                           std::to_string(sensor_.colstart) + " " + std::to_string(sensor_.nrows) +
                           " " + std::to_string(sensor_.ncols) + " " +
                           std::to_string((sensor_.sw >> 16) & 0xFFFF) + " " +
                           std::to_string(sensor_.sw & 0xFFFF));
    }
    if (sub == "bsnap")
        return frame(sensor_.rowstart, sensor_.colstart, sensor_.nrows + 1, sensor_.ncols + 1);
    return unknown();
}

Reply Instrument::paramCommand(const std::vector<std::string>& f, const std::string& cmd) {
    if (f[0] == "eep") {
        if (f.size() > 1 && f[1] == "calreset") {
            // The reset changes the store in memory; persist() has to follow for it to be kept, as
            // after a successful set.
            store_.calreset();
            persist();
            return Reply::ok();
        }
        return unknown();
    }
    if (f.size() < 2 || f[1].empty()) return err("missing parameter");
    const std::string& key = f[1];
    if (f[0] == "get") {
        if (key == "version")
            return cfg_.firmware.hasVersionQuery()
                       ? Reply::text(std::to_string(cfg_.firmware.number()))
                       : err("unknown parameter");
        // The same firmware number as version, but in hexadecimal and without the firmware check.
        if (key == "wmversion") return Reply::text(formatHex(cfg_.firmware.number()));
        const auto v = store_.get(key);
        return v ? Reply::text(*v) : err("unknown parameter");
    }
    // set: the values are everything after the key; a text may hold commas.
    std::vector<std::string> values(f.begin() + 2, f.end());
    // These values are taken whole from the raw command, after its second comma:
    // "set,serial,AB,12" stores AB,12 as one value. Without a second comma the value is an empty
    // text.
    if (key == "ipaddr" || key == "ipmask" || key == "ipgw" || key == "serial") {
        const auto pos = cmd.find(',', cmd.find(',') + 1);
        values = {pos == std::string::npos ? std::string{} : cmd.substr(pos + 1)};
    }
    // Both failures return before persist(), so only accepted values are written.
    switch (store_.set(key, values)) {
    case SetResult::UnknownKey:
        return err("unknown parameter");
    case SetResult::BadValue:
        return err("bad value");
    case SetResult::Ok:
        break;
    }
    persist();
    Reply ok = Reply::ok();
    // The DHCP flag is the last of the network settings: the instrument takes
    // them and drops its network connections.
    ok.dropAll = key == "dhcp";
    return ok;
}

Reply Instrument::displayCommand(const std::vector<std::string>& f, const std::string& cmd) {
    if (f[0] == "disp") {
        if (f.size() > 1 && f[1] == "dump") {
            const auto& m = display_.dump();
            return Reply::binary(std::string(m.begin(), m.end()), 0.0);
        }
        return unknown();
    }
    const std::string sub = f.size() > 1 ? f[1] : "";
    if (sub == "cle") {
        const auto y = f.size() > 2 ? parseInt(f[2]) : std::nullopt;
        if (!y) return err("bad line");
        display_.clearLine(static_cast<int>(*y));
        return Reply::ok();
    }
    if (sub == "lin" || sub == "big") {
        const auto x = f.size() > 2 ? parseInt(f[2]) : std::nullopt;
        const auto y = f.size() > 3 ? parseInt(f[3]) : std::nullopt;
        if (!x || !y) return err("bad position");
        // The text starts after the fourth comma and may itself hold commas.
        std::string::size_type pos = 0;
        // Finds the fourth comma: in dis,lin,0,2,"a,b" it is the one before the quote, so the text
        // is a,b. With fewer commas pos becomes npos and the text is empty.
        for (int i = 0; i < 4 && pos != std::string::npos; ++i)
            pos = cmd.find(',', pos == 0 ? 0 : pos + 1);
        const std::string text =
            pos == std::string::npos ? std::string{} : quotedText(cmd.substr(pos + 1));
        if (sub == "lin")
            display_.drawText(static_cast<int>(*x), static_cast<int>(*y), text);
        else
            display_.drawBigText(static_cast<int>(*x), static_cast<int>(*y), text);
        return Reply::ok();
    }
    return unknown();
}

Reply Instrument::pidCommand(const std::vector<std::string>& f) {
    if (f[0] == "run") {
        const auto mode = f.size() > 1 ? parseInt(f[1]) : std::nullopt;
        if (!mode) return err("bad mode");
        // Mode 3 is the only one that switches the loop on; any other number switches it off.
        const bool on = *mode == 3;
        // Only the change from off to on clears the state and restarts the time, so repeating
        // run,3 does not disturb a running loop.
        if (on && !pid_.enabled) {
            pid_.clear();
            lastPidTime_ = now();
        }
        pid_.enabled = on;
        return Reply::ok();
    }
    const std::string name = f.size() > 1 ? f[1] : "";
    // The one query among the PID names, so it is answered before a value is required. It reports
    // the same voltage that the dac command sets.
    if (name == "out") return Reply::text(formatFixed(dacVolts_, 4));
    const auto v = f.size() > 2 ? parseReal(f[2]) : std::nullopt;
    // Infinities and NaN are refused here for all parameters, so none of them can reach the loop's
    // settings. The value is checked before the name.
    if (!v || !std::isfinite(*v)) return err("bad value");
    FirmwarePid& p = pid_;
    if (name == "set")
        p.setpoint = *v;
    else if (name == "gain")
        p.gain = *v;
    else if (name == "kp")
        p.kp = *v;
    else if (name == "ki")
        p.ki = *v;
    else if (name == "kd")
        p.kd = *v;
    else if (name == "max")
        p.vmax = *v;
    else if (name == "min")
        p.vmin = *v;
    else if (name == "offset")
        p.vzero = *v;
    else
        return err("unknown PID parameter");
    return Reply::ok();
}

} // namespace orvemu
