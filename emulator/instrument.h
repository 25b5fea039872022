// The emulated ORV instrument: one shared state answering the command
// protocol. No sockets here: links hand it one command at a time and send the
// reply it returns, so tests can drive it in-process.
#pragma once

#include "display.h"
#include "firmware.h"
#include "firmware_pid.h"
#include "param_store.h"
#include "scene.h"
#include "sensor.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvemu {

struct InstrumentConfig {
    Firmware firmware;
    std::string serial = "W2001101140601";
    SceneSettings scene;
    unsigned long long seed = 1;
    bool realTiming = false; // false: virtual scene clock, replies at once
    std::string eepromPath;  // empty: parameters are not kept
};

struct Reply {
    enum class Kind { None, Text, Binary };
    Kind kind = Kind::None;
    std::string bytes;
    double delayMs = 0.0;     // time the instrument needs before the reply is ready
    bool flushOutput = false; // drop this link's pending output ("ufl")
    bool dropAll = false;     // close every network connection (emu,drop)
    double lateMs = 0.0;      // held back this long even without real timing (emu,late)

    static Reply text(const std::string& line) {
        return {Kind::Text, line + "\n", 0.0, false, false, 0.0};
    }
    static Reply ok() { return text("OK"); }
    static Reply binary(std::string b, double delayMs) {
        return {Kind::Binary, std::move(b), delayMs, false, false, 0.0};
    }
};

class Instrument {
public:
    using Clock = std::function<double()>;

    explicit Instrument(const InstrumentConfig& cfg);

    // Runs one command (without its line end) and returns the reply.
    Reply execute(const std::string& command);

    // A role that answers commands before the instrument's own set (the PKS,
    // the discovery answerer); it returns nothing for a command it leaves.
    using Front = std::function<std::optional<Reply>(const std::string&)>;
    void setFront(Front front) { front_ = std::move(front); }

    // Real timing: the scene follows this clock (seconds). Otherwise the scene
    // runs on a virtual clock that advances with each command and exposure.
    void setClock(Clock clock) { clock_ = std::move(clock); }
    double now() const;
    // Lets time-driven parts (the instrument's own PID) catch up.
    void advance();

    int revision() const;
    SceneState sceneState() const;
    std::string infoLine() const;

    ParamStore& store() { return store_; }
    Scene& scene() { return scene_; }
    SensorSettings& sensor() { return sensor_; }
    Display& display() { return display_; }
    const Firmware& firmware() const { return cfg_.firmware; }
    double dacVolts() const { return dacVolts_; }
    FirmwarePid& pid() { return pid_; }

    // The instrument's own line column (reference- and drift-corrected) and
    // its raw wavelength from the stored instrument calibration scal.
    double ownColumn();
    double ownRaw();
    // Own reading in a device unit ("raw", "vac", "air", "thz", "num", "col").
    std::optional<double> ownReading(const std::string& unit);

    // Readings of the housekeeping sensors (with noise).
    double readTemperature(int sensor);
    double readPressure();

private:
    Reply dispatch(const std::string& command);
    Reply deviceCommand(const std::string& command);
    Reply emuCommand(const std::string& command);
    Reply cameraCommand(const std::vector<std::string>& f);
    Reply paramCommand(const std::vector<std::string>& f, const std::string& command);
    Reply displayCommand(const std::vector<std::string>& f, const std::string& command);
    Reply pidCommand(const std::vector<std::string>& f);
    Reply frame(int r0, int c0, int h, int w);
    std::vector<LightSpot> spots(const SceneState& st, double exposureMs, double gain) const;
    double spotCentroid(double col, double row, double sigmaCol, double power);
    void applyFaults(Reply& r);
    void persist();

    InstrumentConfig cfg_;
    ParamStore store_;
    Scene scene_;
    SensorSettings sensor_;
    Display display_;
    Rng rng_;
    Clock clock_;
    double virtualTime_ = 0.0;
    double lastPidTime_ = 0.0;
    double dacVolts_ = 1.25;
    double tboot_ = 20.0;
    std::string units_ = "vac";
    FirmwarePid pid_;
    Front front_;
    int stall_ = 0;
    bool short_ = false;
    bool garble_ = false;
    double lateMs_ = 0.0;
};

} // namespace orvemu
