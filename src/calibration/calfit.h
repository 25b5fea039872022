// Calibration fits: the polynomial scale through the calibration points, the
// refit after each change of the points, the plausibility check of a candidate
// and the one-point shift. Pure C++, no Qt.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

using Coeffs = std::array<double, 4>; // c0..c3, ascending powers

// The calibration points, one entry per accepted point, in order of entry.
struct CalPoints {
    std::vector<double> calibc;       // line-centre column at entry
    std::vector<double> calibm;       // abscissa of the fits (same column)
    std::vector<double> calibrows;    // spot row at entry
    std::vector<double> calibo;       // measured raw wavelength, nm
    std::vector<double> calibk;       // known wavelength as raw wavelength, nm
    std::vector<double> calibr;       // calibk - calibo, nm
    std::vector<double> calibpkwidth; // line width at entry
    std::vector<double> calibdevc;    // instrument's own line-centre column
    std::vector<double> calibdevk;    // instrument's own wavelength, calibration unit
    std::size_t size() const { return calibc.size(); }
    void removeLast();
    void clear();
};

// Candidate wavelength c0 + c1 x + c2 x^2 + c3 x^3 at column x.
double newscalex(const Coeffs& c, double x);

// Unweighted least-squares polynomial of degree (0..3) through (x, y), padded
// with zeros to four coefficients. Empty when the points cannot fix it (too few,
// coinciding abscissas, values not finite).
std::optional<Coeffs> polyFit(const std::vector<double>& x, const std::vector<double>& y,
                              int degree);

// Candidate scale: coefficients on the sensor column (newcalib) and on the
// instrument's own column (newcalibs).
struct Candidate {
    Coeffs newcalib{};
    Coeffs newcalibs{};
};

// DoPolyFit: the candidate of the given degree. Degree 0 ("1-point") keeps the
// current scales qcal/scal and shifts both offsets by the mean of calibr. Empty
// when a fit fails.
std::optional<Candidate> DoPolyFit(const CalPoints& p, int degree, const Coeffs& qcal,
                                   const Coeffs& scal);

// Residual sums shown beside the candidate: old = sum calibr^2, new = sum of
// (newscalex(newcalib, calibc) - calibk)^2.
struct ResidSums {
    double oldsum = 0.0;
    double newsum = 0.0;
};
ResidSums residSums(const CalPoints& p, const Coeffs& newcalib);

// DoCalFit: refit after a change of the points. `cand` holds the candidate
// before and after; messages are the console lines in order.
struct CalFitResult {
    int order = 0;
    bool fitted = false; // a fit of degree >= 1 was made
    bool failed = false; // "Calibration: unable to fit"
    std::vector<std::string> messages;
};
CalFitResult DoCalFit(const CalPoints& p, int ncols, const Coeffs& qcal, const Coeffs& scal,
                      Candidate& cand);

// Inputs of the plausibility check.
struct CheckInputs {
    Coeffs candidate{}; // newcalib as it stands
    int colstart = 0;
    int ncols = 0;
    int maxorder = 3;
    double sensorwidth = 0; // pixels
    double pixelsize = 0;   // m
    double focal = 0;       // m
    double grating = 0;     // lines per mm
};
struct CheckResult {
    int recommended = 3;
    double minlam = 0.0;
    double maxlam = 0.0;
    double coverage = 0.0;      // percent of the range covered by calibk
    double expectedRange = 0.0; // nm, from the grating geometry
    std::string text;           // for the verification dialog's text area
};
// CheckOrder without its side effect on the live scale (the caller copies the
// candidate into qcal/scal).
CheckResult CheckOrder(const CalPoints& p, const CheckInputs& in);

// Expected wavelength range of the sensor (nm) in Littrow mounting at lambda (nm).
double expectedRange(double lambda, double sensorwidth, double pixelsize, double focal,
                     double grating);

// Mean of calibr, the residuals of the points on the scale they were measured
// with; empty without points or when not finite. This is the one-point shift:
// with one point that point's own shift, with several the shift that leaves
// their residuals summing to zero (the degree-0 fit).
std::optional<double> meanResidual(const CalPoints& p);

// One-point shift: qcal and scal each gain `shift` on c0; nothing else
// changes. The shift was measured with the drift and reference corrections in
// force, so the scale it gives holds with those same corrections (the caller
// keeps the calibration temperature and reference column).
struct ShiftResult {
    Coeffs qcal{};
    Coeffs scal{};
    double shift = 0.0;
};
ShiftResult WmCalShift(const Coeffs& qcal, const Coeffs& scal, double shift);

// The verification's summary of a candidate: order and number of points, the
// four coefficients, the rms residual at the points (and the old scale's), and
// how much of the candidate's range the known wavelengths cover. shift: the
// candidate is the one-point shift, read with the corrections in force, so its
// residuals are calibr less their mean; else those of the fit on the columns.
std::string verifySummary(const CalPoints& p, const Coeffs& candidate, const std::string& orderName,
                          bool shift, const CheckResult& check);

// printf into a std::string (the calibration messages and report).
std::string calprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Residuals as the plot draws them: each limited to -range ... +range, so that
// larger ones sit on the edge of the residual panel.
std::vector<double> clipResiduals(const std::vector<double>& r, double range);
