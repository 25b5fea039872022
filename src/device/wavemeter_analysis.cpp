// Wavemeter: wavelength scale, units, fits and simulated signals on the fields
// of the state record. The work is done by the pure functions of src/analysis.
#include "device/wavemeter.h"

#include "analysis/fit1d.h"
#include "analysis/fit2d.h"
#include "analysis/scale.h"
#include "analysis/simulate.h"
#include "analysis/units.h"
#include "core/wmvair.h"

// Each member hands fields of the state record to the free function of the same name; the leading
// :: matters, since a bare call would find the member itself. Conversions that depend on the air
// call air(), which builds the AirState anew for each conversion, so a changed reading in the
// record counts from the next call on. updateWaveRange() and the fits write their results back
// into the record. The four simulators share one random source, uniform_, made at the first
// simulation unless setUniform() supplied one before.
AirState Wavemeter::air() const {
    return airOf(wmv_);
}

double Wavemeter::scalex(double col) const {
    return ::scalex(wmv_.qcal, col);
}

double Wavemeter::CorrectDriftTemp(double temp, double calibtemp) const {
    return ::CorrectDriftTemp(wmv_.dcol_dT, temp, calibtemp);
}

// minlambda and maxlambda are derived values: call this again after a change of qcal, colstart or
// ncols, or they describe the old window. restoreSettings() does so right after camfov().
void Wavemeter::updateWaveRange() {
    const WaveRange r = waverange(wmv_.qcal, wmv_.colstart, wmv_.ncols);
    wmv_.minlambda = r.minlambda;
    wmv_.maxlambda = r.maxlambda;
}

double Wavemeter::nsmin1(double vacnm) const {
    return ::nsmin1(vacnm);
}
double Wavemeter::ntpvac(double) const {
    return ::ntpvac(air());
}
double Wavemeter::ntpair(double) const {
    return ::ntpair(air());
}
double Wavemeter::RawToVac(double raw) const {
    return ::RawToVac(raw, air());
}
double Wavemeter::RawToAir(double raw) const {
    return ::RawToAir(raw, air());
}
double Wavemeter::RawToTHz(double raw) const {
    return ::RawToTHz(raw, air());
}
double Wavemeter::RawToNum(double raw) const {
    return ::RawToNum(raw, air());
}
double Wavemeter::VacToRaw(double vac) const {
    return ::VacToRaw(vac, air());
}
double Wavemeter::AirToRaw(double a) const {
    return ::AirToRaw(a, air());
}
// Needs no air state, unlike RawToTHz(): the vacuum wavelength alone fixes the frequency.
double Wavemeter::VacToTHz(double vac) const {
    return ::VacToTHz(vac);
}
double Wavemeter::VacToNum(double vac) const {
    return ::VacToNum(vac);
}
double Wavemeter::THzToRaw(double thz) const {
    return ::THzToRaw(thz, air());
}
double Wavemeter::NumToRaw(double num) const {
    return ::NumToRaw(num, air());
}
double Wavemeter::dRawTodTHz(double raw, double dl) const {
    return ::dRawTodTHz(raw, dl, air());
}
double Wavemeter::dRawTodNum(double raw, double dl) const {
    return ::dRawTodNum(raw, dl, air());
}

double Wavemeter::dRawTodUnits(double raw, double dl, const std::string& unit) const {
    return ::dRawTodUnits(raw, dl, unit, air());
}

double Wavemeter::RawToUnits(double raw, const std::string& unit) const {
    return ::RawToUnits(raw, unit, air());
}

double Wavemeter::UnitsToRaw(double value, const std::string& unit) const {
    return ::UnitsToRaw(value, unit, air());
}

// Both unit names are read under a single air() snapshot, so the two halves of the conversion
// cannot see different air.
double Wavemeter::UnitsToUnits(double value, const std::string& oldunit,
                               const std::string& newunit) const {
    return ::UnitsToUnits(value, oldunit, newunit, air());
}

// The unit and order come from the record, so the same raw value gives another result once units
// or wave_mult change; RawToUnits() takes the unit from its caller instead.
double Wavemeter::RawTowmvUnits(double raw) const {
    return ::RawTowmvUnits(raw, wmv_.units, wmv_.wave_mult, air());
}

double Wavemeter::gauss(double x, double a, double x0, double sigma, double b) const {
    return ::gauss(x, a, x0, sigma, b);
}

LineFit Wavemeter::fitmygz(const std::vector<double>& x, const std::vector<double>& y, int dx) {
    // The background of the previous fit goes in and the new one replaces it, so successive calls
    // are linked through wmv.bgnd. It is stored without a test of the fit's success.
    const LineFit f = ::fitmygz(x, y, dx, wmv_.bgnd);
    wmv_.bgnd = f.background;
    return f;
}

std::vector<double> Wavemeter::gauss2d(int rows, int cols, double a, double x0, double y0,
                                       double sx, double sy, double b) const {
    return ::gauss2d(rows, cols, a, x0, y0, sx, sy, b);
}

std::vector<double> Wavemeter::rotgauss2d(int rows, int cols, double a, double x0, double y0,
                                          double sx, double sy, double b, double theta) const {
    return ::rotgauss2d(rows, cols, a, x0, y0, sx, sy, b, theta);
}

namespace {
// Runs for failed fits too, so ycoeff and yvars of the last good fit are overwritten either way.
// Callers must test the bool of fit2dg() or fit2dgrot() before they use them.
void storeSpotFit(Wmv& wmv, const SpotFit& f) {
    wmv.ycoeff = f.coeff;
    wmv.yvars = f.covar;
}
} // namespace

bool Wavemeter::fit2dg(const std::vector<double>& img, int rows, int cols,
                       const std::vector<double>& start) {
    const SpotFit f = ::fit2dg(img, rows, cols, start);
    storeSpotFit(wmv_, f);
    return f.ok;
}

bool Wavemeter::fit2dgrot(const std::vector<double>& img, int rows, int cols,
                          const std::vector<double>& start) {
    const SpotFit f = ::fit2dgrot(img, rows, cols, start);
    storeSpotFit(wmv_, f);
    return f.ok;
}

namespace {
// A field added to SimParams must be copied here as well, or the simulators see its default. simx0
// is not part of the struct; the callers pass it as an argument of its own.
SimParams simParams(const Wmv& wmv) {
    SimParams p;
    p.simulate = wmv.simulate;
    p.simramp = wmv.simramp;
    p.simdx = wmv.simdx;
    p.simmx = wmv.simmx;
    p.maxy = wmv.maxy;
    return p;
}
} // namespace

// An empty function is allowed: the next simulation then finds uniform_ unset and installs the
// default source.
void Wavemeter::setUniform(std::function<double()> uniform) {
    uniform_ = std::move(uniform);
}

std::vector<double> Wavemeter::noisygauss(const std::vector<double>& x,
                                          const std::vector<double>& y) {
    // Made once and kept, so later calls of any of the four simulators draw from the same source;
    // an injected one is left alone.
    if (!uniform_) uniform_ = defaultUniform();
    return ::noisygauss(x, y, simParams(wmv_), wmv_.simx0, uniform_);
}

std::vector<double> Wavemeter::simramp(const std::vector<double>& x, const std::vector<double>& y) {
    if (!uniform_) uniform_ = defaultUniform();
    return ::simramp(x, y, simParams(wmv_), wmv_.simx0, uniform_);
}

std::vector<double> Wavemeter::noisygauss2d(int rows, int cols, double xoff) {
    if (!uniform_) uniform_ = defaultUniform();
    // Guards the index: a qcal of {600.0, 0.01} gives q1 = 0.01, while {600.0} or an empty one
    // gives 0.0 instead of a read past the end.
    const double q1 = wmv_.qcal.size() > 1 ? wmv_.qcal[1] : 0.0;
    return ::noisygauss2d(rows, cols, xoff, simParams(wmv_), wmv_.simx0, q1, uniform_);
}

std::vector<double> Wavemeter::simramp2d(int rows, int cols, double xoff) {
    if (!uniform_) uniform_ = defaultUniform();
    // Same guard as in noisygauss2d(); both need the second calibration coefficient.
    const double q1 = wmv_.qcal.size() > 1 ? wmv_.qcal[1] : 0.0;
    return ::simramp2d(rows, cols, xoff, simParams(wmv_), wmv_.simx0, q1, uniform_);
}
