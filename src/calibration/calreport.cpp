/*
 * Turns calibration points and scale data into a comma-separated report, first the name, then the
 * whole text in memory, and writes a finished text to disk. Failures to write come back as a
 * message rather than an exception.
 */
#include "calibration/calreport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string calReportName(const std::string& serial, const std::tm& t) {
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%y%m%d_%H%M%S", &t);
    return "wmcal_" + serial + "_" + stamp + ".csv";
}

std::string calReportText(const CalPoints& p, const CalReportInputs& in) {
    std::string s = calprintf("Column, Row, Known (air), Measured (air) , Measured (%s)\n",
                              in.calunits.c_str());
    for (std::size_t i = 0; i < p.size(); ++i) {
        const double raw = newscalex(in.candidate, p.calibm[i]);
        s += calprintf("%f,%f, %f,%f,%f\n", p.calibc[i], p.calibrows[i], p.calibk[i], raw,
                       in.toUnits(raw));
    }
    s += "\n\nCoefficients\n\n";
    // The stored scale is listed here, whereas the measured columns above were worked out with the
    // candidate.
    for (double c : in.qcal)
        s += calprintf("%.8e,", c);
    s += "\n";
    s += "\n";
    s += calprintf("Calib temp,%.4e\n", in.calibtemp);
    s += "\n";
    s += "Min, max wavelengths\n";
    s += calprintf("%.3e,%.3e\n", in.minlambda, in.maxlambda);
    return s;
}

std::string writeTextFile(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return "Unable to create calibration file " + path + ": " + std::strerror(errno);
    // Buffered bytes may reach the disk only at fclose, so its result counts too, and the file is
    // closed even after a short write.
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) return "Unable to write calibration file " + path;
    return {};
}
