// The physical scene in front of the sensor: the laser and its spot, the
// reference laser, temperature and pressure, all as functions of scene time.
#pragma once

#include "param_store.h"

#include <vector>

namespace orvemu {

struct SceneSettings {
    double vacnm = 780.241209;   // set vacuum wavelength of the laser
    double power = 0.5;          // spot peak, fraction of full scale at 1 ms, gain x1
    double refPower = 0.3;       // reference spot peak, same unit
    double miscalPm = 0.0;       // true dispersion minus the stored scale, pm at the ends
    double tempBase = 22.0;      // centre of the temperature wander, degC
    double tempWander = 0.5;     // amplitude of the slow temperature wander, K
    double pressBase = 1000.0;   // hPa
    double pressWander = 0.3;    // hPa
    double humidity = 0.0;       // relative humidity in the sealed housing (0 ... 1)
    double co2ppm = 400.0;       // CO2 content of that air
    double spotRow = 1000.3;     // row of the laser spot's centre
    double shiftCols = 0.0;      // mechanical shift of the whole spectrum
    double commonDrift = 0.8;    // columns per K both spots move while ntco is unknown
    double tuningNmPerV = 0.002; // laser tuning by the analogue output
    double laserDriftPm = 1.0;   // slow laser drift amplitude
    bool sensorFail = false;
};

// Where the spots are at one moment, and the quantities behind that.
struct SceneState {
    double temp = 0.0;  // true instrument temperature, degC
    double press = 0.0; // true pressure, hPa
    double vacnm = 0.0; // laser vacuum wavelength
    double rawnm = 0.0; // the same in the instrument's air (Ciddor index)
    double lineCol = 0.0, lineRow = 0.0;
    double refCol = 0.0, refRow = 0.0;
};

class Scene {
public:
    explicit Scene(const SceneSettings& s);

    SceneSettings& settings() { return s_; }
    const SceneSettings& settings() const { return s_; }

    double temperature(double t) const;
    double pressure(double t) const;
    double laserVac(double t, double dacVolts) const;

    // Spot positions at scene time t with the analogue output at dacVolts.
    // Drift coefficients come from the store: the line moves by -ntco, the
    // reference by -(ntco - dtco) columns per kelvin from the factory
    // calibration temperature, so the stored coefficients cancel the drift.
    SceneState state(double t, double dacVolts, const ParamStore& store) const;

    // The instrument's true dispersion (its grating and camera): raw nm at
    // column c, and its inverse.
    double trueScale(double col) const;
    double trueColumn(double rawnm) const;

private:
    SceneSettings s_;
};

} // namespace orvemu
