/*
 * Runs the instrument's command cycle: execute() moves time on, lets the PID catch up, routes the
 * command to the control set, the front role or the device set, and then applies armed faults to
 * the reply. The scene is evaluated at now() with the present analogue output, so a PID step
 * changes what later readings see. Camera frames and sensor readings draw their noise from the one
 * generator rng_, so their order affects the values.
 */
#include "instrument.h"

#include "dispersion.h"
#include "textutil.h"

#include <algorithm>
#include <cmath>

namespace orvemu {

namespace {
constexpr double kCommandTimeS = 0.0005; // virtual time one exchange takes
constexpr double kPidPeriodS = 0.01;     // the instrument's own loop rate
} // namespace

Instrument::Instrument(const InstrumentConfig& cfg)
    : cfg_(cfg), store_(cfg.firmware, cfg.serial, storedQcal(cfg.scene.miscalPm)),
      scene_(cfg.scene), rng_(cfg.seed) {
    // Loading comes before the copies below, so the regulator and sensor start from the saved
    // parameters.
    if (!cfg_.eepromPath.empty()) store_.load(cfg_.eepromPath);
    // The mask clears bit 0 and everything above bit 11, so the start row is even and at most
    // 4094; 1001 becomes 1000.
    sensor_.rowstart = static_cast<int>(store_.integer("row")) & 4094;
    pid_.kp = store_.real("kp");
    pid_.ki = store_.real("ki");
    pid_.kd = store_.real("kd");
    pid_.vmin = store_.real("outmin");
    pid_.vzero = store_.real("pidoffset");
    pid_.vmax = store_.real("outmax");
    pid_.gain = store_.real("pidgain");
    pid_.setpoint = store_.real("setpoint");
    for (double* v : {&pid_.kp, &pid_.ki, &pid_.kd, &pid_.vmin, &pid_.vmax, &pid_.gain, &pid_.vzero,
                      &pid_.setpoint})
        if (!std::isfinite(*v)) *v = 0.0;
    // Must follow the loading of vzero, which becomes the initial output.
    pid_.clear();
    std::normal_distribution<double> n(0.0, 0.4);
    tboot_ = scene_.settings().tempBase - 1.5 + n(rng_);
}

double Instrument::now() const {
    return clock_ ? clock_() : virtualTime_;
}

int Instrument::revision() const {
    const std::string s = store_.text("serial");
    if (s.size() < 2) return 1;
    char c = s[1];
    // "W2..." gives revision 2 and "W03..." gives 3; a character that is not a digit falls back to
    // 1.
    if (c == '0' && s.size() > 2) c = s[2];
    return (c >= '0' && c <= '9') ? c - '0' : 1;
}

SceneState Instrument::sceneState() const {
    return scene_.state(now(), dacVolts_, store_);
}

std::string Instrument::infoLine() const {
    return "ORV-WM 7802-ORV-" + std::to_string(revision()) + " " + cfg_.firmware.text() +
           " Vekonis ORV wavemeter " + store_.text("serial");
}

void Instrument::advance() {
    const double t = now();
    if (!pid_.enabled) {
        // Keeps the loop time current while the PID is off, so switching it on does not replay the
        // idle period.
        lastPidTime_ = t;
        return;
    }
    // Catch up in fixed steps, at most a second's worth at once.
    int steps = 0;
    while (t - lastPidTime_ >= kPidPeriodS && steps < 100) {
        lastPidTime_ += kPidPeriodS;
        ++steps;
        const auto m = ownReading(units_);
        // A failed reading uses up its time step but leaves the output and the integral as they
        // were.
        if (!m) continue;
        pid_.update(*m, kPidPeriodS);
        // This bound holds whatever vmin and vmax are set to.
        dacVolts_ = std::clamp(pid_.output, -2.5, 2.5);
    }
    // After a gap of 5 s, 100 steps cover 1 s and the other 4 s are dropped here, so the backlog
    // cannot grow.
    if (t - lastPidTime_ >= kPidPeriodS) lastPidTime_ = t;
}

Reply Instrument::execute(const std::string& command) {
    // On the virtual clock each call costs 0.5 ms, even for an empty command.
    if (!clock_) virtualTime_ += kCommandTimeS;
    advance();
    const std::string cmd = trim(command);
    if (cmd.empty()) return {}; // empty line after a line-fed command on the serial link
    if (cmd == "ufl") {
        Reply r;
        r.flushOutput = true;
        return r;
    }
    // Control commands bypass both the front role and the faults, so a stalled instrument can
    // still be steered.
    if (cmd.rfind("emu,", 0) == 0 || cmd == "emu") return emuCommand(cmd);
    std::optional<Reply> front = front_ ? front_(cmd) : std::nullopt;
    Reply r = front ? *front : deviceCommand(cmd);
    // Exposure and readout time passes after the reply is made, so the next command sees the later
    // scene.
    if (!clock_) virtualTime_ += r.delayMs / 1000.0;
    applyFaults(r);
    return r;
}

void Instrument::applyFaults(Reply& r) {
    // A stalled command returns at once, so the other armed faults wait for a later reply.
    if (stall_ > 0) {
        --stall_;
        r.kind = Reply::Kind::None;
        r.bytes.clear();
        return;
    }
    if (lateMs_ > 0 && r.kind != Reply::Kind::None) {
        r.lateMs = lateMs_;
        lateMs_ = 0.0;
    }
    if (short_ && r.kind == Reply::Kind::Binary) {
        short_ = false;
        r.bytes.resize(r.bytes.size() / 2);
        return;
    }
    if (garble_ && r.kind == Reply::Kind::Text) {
        garble_ = false;
        std::uniform_int_distribution<int> byte(0, 255);
        for (auto& c : r.bytes)
            c = static_cast<char>(byte(rng_));
    }
}

std::vector<LightSpot> Instrument::spots(const SceneState& st, double exposureMs,
                                         double gain) const {
    const auto& s = scene_.settings();
    // Peak height grows linearly with exposure and gain: power 0.5 at 2 ms and gain 1 just reaches
    // kFullScale.
    const double scale = kFullScale * exposureMs * gain;
    std::vector<LightSpot> v;
    v.push_back({st.lineCol, st.lineRow, s.power * scale, 1.5, 3.0});
    // A weak broad pedestal under the line.
    v.push_back({st.lineCol, st.lineRow, 2e-3 * s.power * scale, 60.0, 12.0});
    // Revision 1 has no reference spot.
    if (revision() > 1) v.push_back({st.refCol, st.refRow, s.refPower * scale, 2.0, 3.0});
    return v;
}

Reply Instrument::frame(int r0, int c0, int h, int w) {
    const double exp = sensor_.exposureMs();
    const SceneState st = sceneState();
    const auto px =
        renderRegion(r0, c0, h, w, spots(st, exp, sensor_.gain()), sensor_.gain(), rng_);
    // The delay is the exposure plus one row time for each of the h rows.
    const double readout = h * rowTimeMs(sensor_.ncols);
    return Reply::binary(toLittleEndian(px), exp + readout);
}

double Instrument::readTemperature(int sensor) {
    // A value below absolute zero cannot be mistaken for a real temperature.
    if (scene_.settings().sensorFail) return -300.0;
    std::normal_distribution<double> n(0.0, sensor == 0 ? 0.003 : 0.01);
    // Sensor 2 reads 0.35 degrees warmer than the others, and sensor 0 has the least noise.
    const double offset = sensor == 2 ? 0.35 : 0.0;
    return scene_.temperature(now()) + offset + n(rng_);
}

double Instrument::readPressure() {
    std::normal_distribution<double> n(0.0, 0.02);
    return scene_.pressure(now()) + n(rng_);
}

void Instrument::persist() {
    if (!cfg_.eepromPath.empty()) store_.save(cfg_.eepromPath);
}

} // namespace orvemu
