// Wavemeter: firmware version and the instrument's stored parameters.
#include "device/wavemeter.h"

#include "device/errors.h"
#include "device/protocol.h"
#include "lock/pid.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

namespace {

// The match is exact and in lower case once surrounding white space is stripped. Callers that
// accept an unset value must test for it before parsing, because need() or finite() would
// otherwise end the load with an exception.
bool isNanReply(const std::string& reply) {
    return wmproto::strip(reply) == "nan";
}

template <typename T> T need(const std::optional<T>& v, const std::string& what) {
    if (!v) throw DeviceParamError("Unable to parse " + what);
    return *v;
}

// A stored value the measurement depends on: a finite number ("nan", never
// stored, has no sound default for it).
double finite(double v, const std::string& key) {
    if (!std::isfinite(v)) throw DeviceParamError("Stored parameter " + key + " is not a number");
    return v;
}

// A stored whole number within [lo, hi].
long within(long v, long lo, long hi, const std::string& key) {
    // Both bounds are allowed: with a sensor 1024 rows high, row 1023 passes and row 1024 throws.
    // Callers check the long here before casting it, so an out-of-range number is refused rather
    // than narrowed.
    if (v < lo || v > hi)
        throw DeviceParamError("Stored parameter " + key + " out of range: " + std::to_string(v));
    return v;
}

// The wavelength scale: exactly four finite coefficients.
std::vector<double> scaleCoefficients(const std::vector<double>& c, const std::string& key) {
    if (c.size() != 4)
        throw DeviceParamError("Stored parameter " + key + " has " + std::to_string(c.size()) +
                               " coefficients, not 4");
    for (double v : c)
        finite(v, key);
    return c;
}

// The text is placed between double quotes in a comma-separated command, so any of these
// characters could end the value or the command early.
void checkAddressText(const std::string& s) {
    if (s.find_first_of("\",\r\n") != std::string::npos)
        throw std::invalid_argument("network setting contains a quote, comma or line break: " + s);
}

} // namespace

// The two queries answer in different number bases: the text "37" means 37 in the first reply and
// 55 in the second. A link failure or an unparsable reply to the first only moves on to the
// second; the exception comes when both have failed.
int Wavemeter::getwmv() {
    try {
        if (const auto v = wmproto::parseDecimal(exchange("get,version", 32)))
            return static_cast<int>(*v);
    } catch (const LinkError&) {
    }
    try {
        if (const auto v = wmproto::parseHex(exchange("get,wmversion", 32)))
            return static_cast<int>(*v);
    } catch (const LinkError&) {
    }
    throw DeviceParamError("Unable to determine firmware version");
}

std::string Wavemeter::getverstring() {
    return wmproto::rstrip(exchange("ver", 32));
}

// The reply to the set has to be read although it is dropped, or the next command would receive it
// as its own answer. With echo on, the key is the text before the first comma, so "ctemp,21.5" is
// read back with "get,ctemp".
void Wavemeter::set_get(const std::string& keyAndValues, bool echo) {
    bsend("set," + keyAndValues);
    brecv(20);
    if (!echo) return;
    const std::string key = keyAndValues.substr(0, keyAndValues.find(','));
    bsend("get," + key);
    const std::string reply = wmproto::rstrip(brecv(128));
    std::cout << keyAndValues << " \t\t " << reply << std::endl;
}

std::string Wavemeter::get(const std::string& key, bool echo) {
    bsend("get," + key);
    const std::string reply = wmproto::rstrip(brecv(128));
    if (echo) std::cout << key << " \t\t " << reply << std::endl;
    return reply;
}

// Fills wmv_ step by step, so an exception leaves the earlier fields new and the later ones old.
// The order matters: the serial number yields the revision that decides whether the reference row
// and column are requested. A link failure becomes a DeviceParamError, except for the serial
// number and the peak width, which keep their previous values.
void Wavemeter::geteeprom(bool echo) {
    auto ask = [&](const std::string& cmd, int n) {
        const std::string reply = exchange(cmd, n);
        if (echo) std::cout << cmd << " \t\t " << wmproto::rstrip(reply) << std::endl;
        return reply;
    };
    // Identity first; a failure keeps the previous serial number.
    try {
        wmv_.serial = wmproto::rstrip(ask("get,serial", 32));
    } catch (const LinkError&) {
        std::cout << "Unable to obtain device ID" << std::endl;
    }
    if (const auto rev = wmproto::revisionFromSerial(wmv_.serial)) wmv_.wmrev = *rev;

    try {
        wmv_.sID = static_cast<int>(need(wmproto::parseHex(ask("get,sID", 32)), "sID"));

        const auto vars =
            need(wmproto::parseCamVars(ask("cam,vars", 128), wmv_.sensorwidth, wmv_.sensorheight),
                 "cam,vars (or its window does not fit the sensor)");
        wmv_.rowstart = vars.rowstart;
        // The defaults keep the window as loaded, while camfov() may later change colstart, nrows
        // and ncols.
        wmv_.colstart = wmv_.colstart_default = vars.colstart;
        wmv_.nrows = wmv_.nrows_default = vars.nrows;
        wmv_.ncols = wmv_.ncols_default = vars.ncols;
        wmv_.sw = static_cast<int>(vars.sw);
        // ncols is one less than the number of pixels, so the loop includes its upper end:
        // colstart 100 and ncols 3 give 100, 101, 102, 103.
        wmv_.x.resize(static_cast<std::size_t>(wmv_.ncols + 1));
        for (int k = 0; k <= wmv_.ncols; ++k)
            wmv_.x[static_cast<std::size_t>(k)] = wmv_.colstart + k;
        wmv_.y = wmv_.x;

        wmv_.row = static_cast<int>(within(need(wmproto::parseHex(ask("get,row", 32)), "row"), 0,
                                           wmv_.sensorheight - 1, "row"));
        // The stored row replaces the start row reported by cam,vars.
        wmv_.rowstart = wmv_.row;
        wmv_.row2d = wmv_.row;
        wmv_.avgcount = static_cast<int>(within(
            need(wmproto::parseHex(ask("get,avgcnt", 32)), "avgcnt"), 1, wmv_.maxavg, "avgcnt"));
        // A limit from the command line wins, and the stored one is then not even requested.
        if (wmv_.maxshutter_from_cmd_line == 0)
            wmv_.maxshutter = static_cast<double>(
                within(need(wmproto::parseHex(ask("get,maxshutter", 32)), "maxshutter"), 1, 1000000,
                       "maxshutter"));
        wmv_.qcal =
            scaleCoefficients(need(wmproto::parseRealList(ask("get,qcal", 128)), "qcal"), "qcal");
        wmv_.scal = need(wmproto::parseRealList(ask("get,scal", 128)), "scal");
        wmv_.calibtype = static_cast<int>(need(wmproto::parseHex(ask("get,ctype", 32)), "ctype"));
        auto real = [&](const std::string& key) {
            return finite(need(wmproto::parseReal(ask("get," + key, 32)), key), key);
        };
        wmv_.calibtemp = real("ctemp");
        wmv_.calibpress = real("cpressure");
        wmv_.grating = real("grating");
        if (!(wmv_.grating > 0))
            throw DeviceParamError("Stored parameter grating is not a line density: " +
                                   wmproto::formatReal(wmv_.grating));
        wmv_.tco = real("tco");

        // An unset value is written back as 0.0, so the next load finds a number. Other unusable
        // replies still throw.
        auto realOrNan = [&](const std::string& key) {
            const std::string reply = ask("get," + key, 32);
            if (isNanReply(reply)) {
                set_get(key + ",0.0", false);
                return 0.0;
            }
            return finite(need(wmproto::parseReal(reply), key), key);
        };
        wmv_.rdrift = realOrNan("rdrift");
        // Both keys are requested from version 56 upwards; version 55 itself gets the zeros.
        if (wmv_.wmversion > 55) {
            wmv_.dcol_dT_nodrift = realOrNan("ntco");
            wmv_.dcol_dT_withdrift = realOrNan("dtco");
        } else {
            wmv_.dcol_dT_nodrift = 0.0;
            wmv_.dcol_dT_withdrift = 0.0;
        }
        if (wmv_.wmrev > 1) {
            wmv_.refrow =
                static_cast<int>(within(need(wmproto::parseHex(ask("get,rrow", 32)), "rrow"), 0,
                                        wmv_.sensorheight - 1, "rrow"));
            wmv_.refcol = real("rcol");
        }
        wmv_.dev_unitstr = wmproto::strip(ask("units", 32));
    } catch (const LinkError& e) {
        throw DeviceParamError(std::string("Unable to load device parameters: ") + e.what());
    }

    // Last, the instrument's own line width; a failed read changes nothing.
    try {
        const std::string reply = ask("get,peakwidth", 32);
        // "nan" gives 0.0, a finite number of zero or more is taken, and anything else, such as
        // -1, keeps the present width.
        if (isNanReply(reply))
            wmv_.orvwidth = 0.0;
        else if (const auto w = wmproto::parseReal(reply); w && std::isfinite(*w) && *w >= 0)
            wmv_.orvwidth = *w;
    } catch (const LinkError&) {
    }
}

// The row and both calibrations are written on each call, the other values only when complete is
// set. A calibration with fewer than four coefficients is skipped with a message, and the writes
// after it still go ahead.
void Wavemeter::eeprom_cal(bool complete, bool echo) {
    set_get("row," + std::to_string(wmv_.row), echo);
    auto writeCal = [&](const char* key, const std::vector<double>& c) {
        if (c.size() < 4) {
            std::cout << "Code error.  Insufficient calibration coefficients.  Contact Vekonis."
                      << std::endl;
            return;
        }
        std::string text = key;
        for (std::size_t i = 0; i < 4; ++i)
            text += "," + wmproto::formatReal(c[i]);
        set_get(text, echo);
    };
    writeCal("qcal", wmv_.qcal);
    writeCal("scal", wmv_.scal);
    if (!complete) return;
    set_get("ctemp," + wmproto::formatReal(wmv_.calibtemp), echo);
    set_get("cpress," + wmproto::formatReal(wmv_.calibpress), echo);
    // This tests whether a type is held, not its value, so type 0 is still written.
    if (wmv_.calibtype) set_get("ctype," + std::to_string(*wmv_.calibtype), echo);
    if (wmv_.wmrev > 1 && wmv_.FitRef) {
        set_get("rcol," + wmproto::formatReal(wmv_.refcol), echo);
        set_get("rrow," + std::to_string(wmv_.refrow), echo);
    }
}

void Wavemeter::neteeprom(const std::string& ipaddr, const std::string& ipmask,
                          const std::string& ipgw, int ipport, int dhcp) {
    // All three texts are checked before the first write, so a refused one leaves the stored
    // network settings untouched.
    checkAddressText(ipaddr);
    checkAddressText(ipmask);
    checkAddressText(ipgw);
    set_get("ipaddr,\"" + ipaddr + "\"", false);
    set_get("ipmask,\"" + ipmask + "\"", false);
    set_get("ipgw,\"" + ipgw + "\"", false);
    set_get("ipport,\"" + std::to_string(ipport) + "\"", false);
    set_get("dhcp," + std::to_string(dhcp), false);
}

// The eight values are first collected and checked, and pid is assigned only in the last loop, so
// a failure on the way leaves it as it was. Fields and keys are paired by position.
void Wavemeter::getpideeprom(PID& pid) {
    double* fields[] = {&pid.kp,   &pid.ki,       &pid.kd,   &pid.vmin,
                        &pid.vmax, &pid.setpoint, &pid.gain, &pid.vzero};
    const char* keys[] = {"kp", "ki", "kd", "outmin", "outmax", "setpoint", "pidgain", "pidoffset"};
    double values[8];
    try {
        for (int i = 0; i < 8; ++i)
            values[i] = need(wmproto::parseReal(get(keys[i], false)), keys[i]);
        for (double v : values)
            if (std::isnan(v)) // "nan": never stored
                throw DeviceParamError("PID parameter never stored");
    } catch (const LinkError& e) {
        throw DeviceParamError(std::string("Unable to load PID parameters: ") + e.what());
    }
    for (int i = 0; i < 8; ++i)
        *fields[i] = values[i];
}

void Wavemeter::setpideeprom(const PID& pid) {
    // The order must match the keys below and the lists in getpideeprom(); moving an entry in one
    // list alone would store a value under another parameter's key.
    const double values[] = {pid.kp,   pid.ki,       pid.kd,   pid.vmin,
                             pid.vmax, pid.setpoint, pid.gain, pid.vzero};
    const char* keys[] = {"kp", "ki", "kd", "outmin", "outmax", "setpoint", "pidgain", "pidoffset"};
    for (int i = 0; i < 8; ++i)
        set_get(std::string(keys[i]) + "," + wmproto::formatReal(values[i]), false);
}
