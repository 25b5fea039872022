// Calibration report file: its name and its text. Pure C++, no Qt.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "calibration/calfit.h"

// "wmcal_<serial>_<yymmdd_HHMMSS>.csv" for the local time t.
std::string calReportName(const std::string& serial, const std::tm& t);

struct CalReportInputs {
    std::string calunits = "nm vac";
    Coeffs candidate{}; // newcalib: the measured (air) column of each point
    Coeffs qcal{};      // the stored scale
    double calibtemp = 0.0;
    double minlambda = 0.0;
    double maxlambda = 0.0;
    // Raw wavelength to the calibration unit.
    std::function<double(double)> toUnits = [](double raw) { return raw; };
};

// Whole text of the report, every line ended by a line feed.
std::string calReportText(const CalPoints& p, const CalReportInputs& in);

// Writes text to path (created or replaced). Empty on success, else a message.
std::string writeTextFile(const std::string& path, const std::string& text);
