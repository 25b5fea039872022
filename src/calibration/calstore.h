// Storing an adopted calibration in the instrument and writing its report file.
#pragma once

#include <string>
#include <vector>

#include "calibration/calfit.h"

class Wavemeter;
struct Wmv;

// SaveCal: with more than one point the complete calibration (pressure,
// temperature and row of now, reference column corrected) is stored, with one
// point only row and coefficients. Then the report file is written into dir.
// Empty on success, else the message of the report file's failure (the
// calibration is stored all the same). Nothing happens without points.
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
