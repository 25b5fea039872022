// Storing an adopted calibration in the instrument and writing its report file.
#pragma once

#include <string>
#include <vector>

#include "calibration/calfit.h"

class Wavemeter;
struct Wmv;

// The baseline the corrections of a reading are counted from: a reading is
// scalex(qcal, column + refcorrect + dcol_dT (t1longav - calibtemp)), where
// refcorrect = refcol - the reference's present column.
struct CalBaseline {
    double calibtemp = 0.0;
    double calibpress = 0.0;
    double refcol = 0.0;
    double refcorrect = 0.0;
};
CalBaseline baselineOf(const Wmv& v);
// A scale fitted to the points' columns holds with no correction: the baseline
// becomes now (pressure and long-term temperature of now, reference column
// where the reference is now), so that the corrections start from zero.
void resetBaseline(Wmv& v);
// Puts back the baseline saved before resetBaseline. The reference correction
// keeps what the reference has moved since.
void restoreBaseline(Wmv& v, const CalBaseline& saved);

// How an adopted scale is stored: `fit`, the complete calibration with the
// baseline as it stands in v (a polynomial fit, after resetBaseline); `shift`,
// only row and coefficients (a one-point shift, measured with the corrections
// in force, keeps the baseline).
enum class CalStoreKind { fit, shift };

// Stores the scale in v (qcal, scal) in the instrument as `kind` says, then
// writes the report file into dir. Empty on success, else the message of the
// report file's failure (the calibration is stored all the same). Nothing
// happens without points.
std::string storeCal(Wavemeter& wm, Wmv& v, const CalPoints& p, const Coeffs& candidate,
                     const std::string& dir, CalStoreKind kind);

// SaveCal: with more than one point the baseline is reset and the complete
// calibration stored, with one point only row and coefficients (storeCal).
std::string SaveCal(Wavemeter& wm, Wmv& v, const CalPoints& p, const Coeffs& candidate,
                    const std::string& dir);

// The nine point lists of the state record as CalPoints, and back.
CalPoints calPointsOf(const Wmv& v);
void setCalPoints(Wmv& v, const CalPoints& p);

// The first four coefficients of a scale, zeros where it has fewer.
Coeffs coeffsOf(const std::vector<double>& c);

// After the instrument went back to its factory calibration: its stored
// scale, calibration temperature and pressure and reference column read
// again into v. False (v unchanged, a message printed) when a reply is
// missing or unreadable.
bool reloadCalibration(Wavemeter& wm, Wmv& v);
