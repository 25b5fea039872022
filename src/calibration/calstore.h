// Storing an adopted calibration in the instrument and writing its report file.
#pragma once

#include <string>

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
