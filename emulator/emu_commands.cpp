// Emulator-only commands ("emu,..."): steering the scene and injecting faults.
#include "instrument.h"

#include "textutil.h"

namespace orvemu {

namespace {
Reply err(const std::string& why) {
    return Reply::text("ERR " + why);
}
} // namespace

Reply Instrument::emuCommand(const std::string& cmd) {
    // Queries and one-shot switches that take no number return first; what is left needs a numeric
    // third field.
    const auto f = splitFields(cmd);
    const std::string sub = f.size() > 1 ? f[1] : "";
    SceneSettings& s = scene_.settings();

    if (sub == "truth") {
        const SceneState st = sceneState();
        return Reply::text(formatFixed(st.vacnm, 9) + " " + formatFixed(st.lineCol, 6) + " " +
                           formatFixed(st.lineRow, 6) + " " + formatFixed(st.temp, 6) + " " +
                           formatFixed(st.press, 4));
    }
    if (sub == "drop") {
        Reply r = Reply::ok();
        // The instrument holds no connections itself, so the request travels as a flag on the
        // reply.
        r.dropAll = true;
        return r;
    }
    if (sub == "short") {
        short_ = true;
        return Reply::ok();
    }
    if (sub == "garble") {
        // Stays armed until the next text reply from the device or its front role. The OK below
        // does not use it up, because execute() returns control commands before applyFaults()
        // runs.
        garble_ = true;
        return Reply::ok();
    }
    if (sub == "dac") return Reply::text(formatFixed(dacVolts_, 6));
    if (sub == "pid") {
        const FirmwarePid& p = pid_;
        std::string line = p.enabled ? "1" : "0";
        for (double v : {p.setpoint, p.gain, p.kp, p.ki, p.kd, p.vmin, p.vzero, p.vmax})
            line += " " + formatFixed(v, 6);
        return Reply::text(line);
    }

    const auto v = f.size() > 2 ? parseReal(f[2]) : std::nullopt;
    // A bare "emu" has no second field and gets "missing command"; an unknown name without a
    // number is reported as a bad value.
    if (!v) return sub.empty() ? err("missing command") : err("missing or bad value");
    // Each range test is part of its branch condition, so "emu,power,-1" matches no branch and
    // ends in the final error with the scene unchanged. A stall count is cut to a whole number:
    // 2.7 leaves two commands unanswered.
    if (sub == "wavelength" && *v > 0)
        s.vacnm = *v;
    else if (sub == "power" && *v >= 0)
        s.power = *v;
    else if (sub == "refpower" && *v >= 0)
        s.refPower = *v;
    else if (sub == "temp")
        s.tempBase = *v;
    else if (sub == "pressure" && *v > 0)
        s.pressBase = *v;
    else if (sub == "row" && *v >= 0 && *v < kSensorHeight)
        s.spotRow = *v;
    else if (sub == "shift")
        s.shiftCols = *v;
    else if (sub == "wander" && *v >= 0)
        s.tempWander = *v;
    else if (sub == "pwander" && *v >= 0)
        s.pressWander = *v;
    else if (sub == "laserdrift" && *v >= 0)
        s.laserDriftPm = *v;
    else if (sub == "drift")
        s.commonDrift = *v;
    else if (sub == "tuning")
        s.tuningNmPerV = *v;
    else if (sub == "late" && *v >= 0)
        lateMs_ = *v;
    else if (sub == "stall" && *v >= 0)
        stall_ = static_cast<int>(*v);
    else if (sub == "sensorfail" && (*v == 0 || *v == 1))
        s.sensorFail = *v == 1;
    else
        return err("unknown control command or bad value");
    return Reply::ok();
}

} // namespace orvemu
