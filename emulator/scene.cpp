/*
 * Computes the scene as a pure function of time, output voltage and stored parameters, with no
 * state advanced between calls. Slow sines give temperature, pressure and laser wavelength; state
 * converts that wavelength to the instrument's air, maps it to a column and adds thermal drift and
 * mechanical shift.
 */
#include "scene.h"

#include "air_index.h"
#include "dispersion.h"

#include <cmath>

namespace orvemu {

namespace {
constexpr double kTwoPi = 6.283185307179586;

double finiteOr(double v, double fallback) {
    return std::isfinite(v) ? v : fallback;
}
} // namespace

Scene::Scene(const SceneSettings& s) : s_(s) {}

double Scene::temperature(double t) const {
    // The weights add up to 1, so the result stays within tempBase ± tempWander, 21.5 to 22.5 with
    // the defaults.
    return s_.tempBase + s_.tempWander * (0.7 * std::sin(kTwoPi * t / 900.0) +
                                          0.3 * std::sin(kTwoPi * t / 400.0 + 1.0));
}

double Scene::pressure(double t) const {
    return s_.pressBase + s_.pressWander * std::sin(kTwoPi * t / 600.0 + 0.5);
}

double Scene::laserVac(double t, double dacVolts) const {
    // 1.25 V is the neutral point: with the default tuning, 2.5 V adds 0.002 * 1.25 = 0.0025 nm.
    // The factor 1e-3 turns pm into nm.
    return s_.vacnm + s_.tuningNmPerV * (dacVolts - 1.25) +
           1e-3 * s_.laserDriftPm * std::sin(kTwoPi * t / 90.0 + 2.0);
}

double Scene::trueScale(double col) const {
    return airWavelengthAtColumn(col);
}

double Scene::trueColumn(double rawnm) const {
    return columnOfAirWavelength(rawnm);
}

SceneState Scene::state(double t, double dacVolts, const ParamStore& store) const {
    SceneState st;
    st.temp = temperature(t);
    st.press = pressure(t);
    st.vacnm = laserVac(t, dacVolts);
    st.rawnm = vacuumToAir(st.vacnm, AirConditions{st.press, st.temp, s_.humidity, s_.co2ppm});

    const ParamValue* fT = store.factory("ctemp");
    const ParamValue* fRcol = store.factory("rcol");
    const ParamValue* fRrow = store.factory("rrow");
    // Uses the factory temperature, so writing a new ctemp does not move the spots.
    const double t0 = fT ? fT->reals[0] : 20.0;
    const double dtco = finiteOr(store.real("dtco"), 0.0);
    const double ntcoStored = finiteOr(store.real("ntco"), 0.0);
    // Without a stored ntco the spectrum moves by the scene's own common drift.
    const double ntco = ntcoStored != 0.0 ? ntcoStored : dtco - s_.commonDrift;
    const double dT = st.temp - t0;

    // With ntco -0.8, dtco -0.12 and dT 1, the line moves +0.8 and the reference +0.68 columns.
    // The own reading subtracts the reference shift, leaving 0.12, which its dtco term cancels.
    st.lineCol = trueColumn(st.rawnm) - ntco * dT + s_.shiftCols;
    st.lineRow = s_.spotRow;
    st.refCol = (fRcol ? fRcol->reals[0] : 1650.0) - (ntco - dtco) * dT + s_.shiftCols;
    st.refRow = (fRrow ? static_cast<double>(fRrow->integer) : 1400.0) + 0.2;
    return st;
}

} // namespace orvemu
