#pragma once
// The instrument state record of vekwave.
//
// One instance, `wmv`, is owned by main() and handed by reference to everything
// that reads or writes it (driver, measurement widget, server, windows). Each
// test builds its own. Field names and defaults are the program's documented
// state; units: wavelengths in nm (raw scale), widths and uncertainties in pm,
// exposures in ms, intervals and times in s (times as seconds since the epoch),
// temperatures in degrees C, pressure in hPa, sensor positions in pixels.
//
// Representation:
//  - text is std::string holding UTF-8 (convert with QString::fromStdString);
//  - lists are std::vector, queues std::deque, "none" values std::optional;
//  - 2-D arrays are Eigen matrices (row-major where they hold image pixels);
//  - handles of long-lived objects (wm, w, wms, pid, pidorv, fig, qapp) are
//    non-owning raw pointers: main()/start-up owns those objects for the whole
//    run and they outlive every reader of the record;
//  - tool windows that the user can close (consolwin, errorwin, pidui, hdrwin)
//    are QPointer<QWidget>, which reads back as null once the window is deleted;
//  - the open record file `recfile` is OWNED by the record
//    (std::unique_ptr<QFile>): resetting it closes the file, and a record file
//    still open at the end of the run is closed when the record is destroyed.
//    Because of that the record is movable but not copyable.

#include "analysis/readingstate.h"
#include "analysis/recordingstate.h"
#include "core/config_literal.h"
#include "core/publishconfig.h"
#include "core/webconfig.h"

#include <Eigen/Core>
#include <QFile>
#include <QPointer>
#include <Qt>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Wavemeter;
class WmWidget;
class WmServer;
class PID;
class QWidget;
class QCustomPlot;
class QCoreApplication;

// 2-D array types of the record.
using WmImage16 = Eigen::Matrix<std::uint16_t, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using WmMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The cm^-1 unit text: "cm" + U+207B (superscript minus) + U+00B9 (superscript one), UTF-8.
inline constexpr const char* kUnitWavenumber = "cm\u207B\u00B9";

struct Wmv {
    Wmv();
    Wmv(const Wmv&) = delete;
    Wmv& operator=(const Wmv&) = delete;
    Wmv(Wmv&&) = default;
    Wmv& operator=(Wmv&&) = default;
    ~Wmv();

    // ---- Program and files ----
    std::string vekwaveversion = "1.5.5";
    int wmversion = 0;                     // three low hex digits: major, minor, patch
    std::string configfiledir = "configs"; // relative to the working directory
    std::string configfiledefault = "default.cfg";
    int debug = 0;             // bit 0: detailed record lines; bit 7: plot reference row
    std::string datadir = "."; // start-up sets the user's Documents folder
    int fontsize = 11;

    // ---- Link and server ----
    std::optional<std::string> ip; // none (0): no address known
    int port = 7802;
    double timeout_multiplier = 1.0;
    bool usb = false;
    std::optional<std::string> usb_port = "COM15"; // none (0): search the serial ports
    int server_port = 0;                           // 0: no measurement server
    std::string server_address;                    // server bind address; empty: host's own
    PublishConfig publish;                         // MQTT publisher ([publish], --mqtt)
    WebConfig web;                                 // web server ([web], --http)
    bool headless = false;                         // --headless: no window, no display
    std::string recordfile;                        // --record: the headless service's record file
    std::vector<std::string> blockcmds{"sfi", "sse", "spe", "fre", "res"};
    std::vector<std::string> exitcmds{"qui", "exi", "clo"};
    Wavemeter* wm = nullptr;
    WmServer* wms = nullptr;

    // ---- Instrument identity ----
    std::string serial = "W1001101140601";
    int sID = 1;
    int wmrev = 1;
    std::optional<std::string> dev_unitstr;

    // ---- Sensor and read-out window ----
    int sensorwidth = 2592;
    int sensorheight = 1944;
    int maxy = 4096;
    double bgnd = 170.0;
    int colstart_default = 0;
    int ncols_default = 2591;
    int nrows_default = 1;
    int colstart = 0;
    int ncols = 2591; // columns minus one: a spectrum has ncols + 1 values
    int nrows = 1;
    int rowstart = 1000; // = row
    int row = 1000;
    double row2d = 1000.0;
    double col1d = 1296.0;
    double col2d = 1296.0;
    int maxfullrows = 14;
    std::vector<double> x; // wavelength of each read-out column (default: column numbers)
    std::vector<double> y; // intensity of each read-out column (default: copy of x)
    double maxval = 0.0;

    // ---- Exposure ----
    double maxshutter = 400.0;
    double maxshutter_from_cmd_line = 0.0;
    double shutter = 1.0;
    bool autoshutter = true;
    int sw = 1;
    int sw2dmax = 1;
    double swref = 10.0;
    double ref_ratio = 1.0;

    // ---- Temperature and pressure ----
    double temp1 = 20.0;
    double temp2 = 20.0;
    double temp1avg = 20.0;
    std::deque<double> temp1avgq;
    double temp2avg = 20.0;
    int numtavg = 10;
    double t_interval = 1.0;
    double t1longav = 0.0;
    std::deque<double> t1longavgq;
    int ntlong = 0;
    double tboot = 22.0;
    int ontime = 0;
    double press = 1000.0;

    // ---- Calibration, wavelength scale and drift ----
    std::vector<double> qcal{792.294203, -0.00844491786, -1.2002195e-07};
    std::vector<double> scal{792.294203, -0.00844491786, -1.2002195e-07};
    std::optional<int> calibtype;
    std::vector<std::string> orderlist{"1-point", "Linear", "Quadratic", "Cubic"};
    double grating = 1800.0;    // lines per mm
    double tco = 5.2e-07;       // per kelvin
    double focal = 0.1;         // m
    double pixelsize = 2.2e-06; // m
    double rdrift = 0.0;
    bool tempcorrect = true;
    double dcol_dT_nodrift = 0.0;
    double dcol_dT_withdrift = 0.0;
    double dcol_dT = 0.0;         // set by initwmv
    double dcol_dT_grating = 0.0; // set by initwmv
    bool TCOgrating = false;      // configuration key, see applyTcoGrating()
    double calibtemp = 20.0;
    double calibpress = 1000.0;
    std::string calunits = "nm vac";
    std::vector<double> calibc, calibm, calibk, calibo, calibr, calibrows, calibpkwidth, calibdevc,
        calibdevk;
    bool calibrating = false;
    bool done_calib = false;
    bool calibautorow = false;
    bool useWLM = false;
    bool wlmOK = false;
    bool usePKS = false;
    bool pksOK = false;
    std::optional<double> hfwavelength;
    double minlambda = 770.0;
    double maxlambda = 790.0;
    double nairmin1 = 0.0;

    // ---- Spot and line fitting ----
    bool gauss2d = true;
    bool Fit2d = true;
    bool fit2dgrot = false;
    int fitwidth = 20;
    int fitheight = 20;
    WmImage16 mimg; // fitheight x fitwidth, top row first
    int mimgmax = 0;
    std::vector<double> fit1dx;            // 0, 1, ..., 2591
    std::pair<WmMatrix, WmMatrix> fit2dxy; // first: column offset -10..9, second: row offset
    // amplitude, x0, y0, sigma x, sigma y, background, rotation (rad; dropped by
    // initwmv unless fit2dgrot)
    std::vector<double> gauss2dcoeffs_init{2048, 0, 0, 1.5, 3.0, 170, 0.5233333333333333};
    std::vector<double> gauss2dcoeffs = gauss2dcoeffs_init;
    std::vector<double> ycoeff = gauss2dcoeffs_init;
    WmMatrix yvars; // 7 x 7 zeros

    // ---- Reference laser ----
    bool FitRef = true; // the configuration file decides (off when no file)
    double refcorrect = 0.0;
    int refrow = 0;
    double refrowf = 0.0;
    double refcol = 1295.5;
    double ref_interval = 0.01;
    double ref_interval_mid = 1.0;
    double ref_interval_final = 1.0;
    double ref_time = 0.0;
    std::deque<double> refcolq;
    int refavgnum = 10;
    std::vector<double> ref2dcoeffs_init{2048, 0, 0, 2.0, 3.0, 170, 0.5233333333333333};
    std::vector<double> ref2dcoeffs = ref2dcoeffs_init;
    bool ref_good = false;
    double ref_height = 2048.0;
    double ref_bgnd = 100.0;
    std::optional<double> newrefcol;
    std::optional<double> refwavelength1d;

    // ---- Measurement results ----
    double wavelength = 0.0; // 0: none yet
    double wavelength1d = 0.0;
    double waveunc = 0.0;
    bool RelMode = false;
    double relwavelength = 0.0;
    double uncert = 0.0;    // pm
    double peakwidth = 0.0; // pm
    double orvwidth = 0.0;  // pm
    bool peak_good = false;
    bool last2d = false; // the last good line came from the 2-D spot fit
    bool saturated = false;
    std::optional<double> last_good_time;
    // Verdict of the latest measurement step on the reading above; every
    // consumer asks readingOf (core/wmvreading.h), never this field alone.
    ReadingReason reading_reason = ReadingReason::stopped;
    // The cycle's verdict on the instrument's sensors (analysis/trust_sensors.h)
    // and the age of the reference correction in use (s; none: none yet).
    bool temp_fault = false;
    bool press_fault = false;
    std::optional<double> ref_age;
    double waveval = 0.0;
    std::string waveUncertStr = " ";

    // ---- Measurement cycle, timing and modes ----
    bool acquire = false;
    double interval = 0.0;
    bool continuous = true;
    double maxinterval = 400.0;
    double looptime = 0.0;     // monotonic seconds of the step: every interval is timed on it
    double steptime = 0.0;     // wall-clock seconds of the step: the stamp of its reading
    double gotime = 0.0;       // set when the widget is created and at each start
    double timelastint = -1.0; // -1: no display step yet
    double timelastspec = 0.0;
    double timelaststat = 0.0;
    double timelasttemp = 0.0;
    double timelcd = 0.1;
    double t_showlcd = 0.1;
    double infrequent = 1.0;
    int ratecount = 10;
    double timecount = 0.0; // set when the widget is created
    bool fastmode = false;
    bool ultrafast = false;
    bool usedev = false;

    // ---- Averaging ----
    int avgcount = 1;
    int maxavg = 100;
    std::deque<double> avgq, avguncq, davgq, widthq;
    std::deque<double> avg2dcolq, avg2drowq;
    bool avgspectrum = false;
    std::vector<double> sumy; // copy of y
    int avnum = 1;
    std::optional<WmMatrix> sum2d;

    // ---- Readout ----
    std::string unitvac = "nm vac";
    std::string unitair = "nm air";
    std::string unitraw = "nm raw";
    std::string unithz = "THz";
    std::string unitnum = kUnitWavenumber;
    std::vector<std::string> unitlist{"nm vac", "nm air", "nm raw", "THz", kUnitWavenumber};
    std::vector<std::string> measlist{"Wavelength", "Wavelength", "Wavelength", "Frequency",
                                      "Wavenumber"};
    std::vector<std::string> uncertaintylist{"pm", "pm", "pm", "THz", kUnitWavenumber};
    std::vector<std::string> devunitlist{"vac", "air", "raw", "thz", "num", "col"};
    std::string units = "nm vac";
    int unitidx = 0;
    std::string width_rms = "Width";
    std::string width_uncert = "Uncertainty";
    std::string width_fwhm = "FWHM";
    std::vector<std::string> width_list{"Width", "Uncertainty", "FWHM"};
    std::string width_str = "Width";
    bool extradig = false;
    double wave_mult = 1.0;
    bool showlcd = false;
    // key -> "#rrggbb"
    std::map<std::string, std::string> wmcolours{{"good", "#32cd32"},      {"noref", "#32cd32"},
                                                 {"nopeak", "#cd5c5c"},    {"saturated", "#dc143c"},
                                                 {"ultrafast", "#b0e0e6"}, {"ctemp", "#ffd700"},
                                                 {"wavestr", "#001043"},   {"lastdig", "#c0d0f3"}};

    // ---- Recording ----
    bool record = false;
    // The record file as consumers see it (kept by the recorder; copied into
    // each Reading while a record file is asked for).
    RecordingState recording;
    std::unique_ptr<QFile> recfile; // owned; reset() closes the file

    // ---- Row tracking and focus window ----
    bool autorow = true;
    int row_from_cmd_line = 0;
    bool focus = false;
    bool reffocus = false;
    bool focusRefRow = false;
    int focuswinsize = 160;
    int focuswinsizeusb = 90;

    // ---- Spectrum plot ----
    bool logy = false;
    int zoom = 1; // 1, 10 or 25
    int zoomstart = 0;
    int zoomncols = 2591;
    bool fastzoom = false;
    bool show2d = true;
    bool show2dsave = true;
    double x2dref = 0.065;
    double x2dmain = 0.851;
    std::string pltlinesty = "-";
    std::string pltmkrunzoom; // empty: no marker
    std::string pltmkrzoom = "o";
    std::string pltmkr;
    int pltmkrsize = 3;
    ConfigLiteral plotcol = ConfigLiteral::ofList({0.953, 0.494, 0.5});
    ConfigLiteral axcol = ConfigLiteral::ofText("0.5");
    ConfigLiteral bgndcol = ConfigLiteral::ofNumber(0);
    double residrange = 0.005; // nm
    ConfigLiteral hdrplotcol = ConfigLiteral::ofList({158 / 255.0, 218 / 255.0, 229 / 255.0});
    ConfigLiteral hdrrawcol = ConfigLiteral::ofList({31 / 255.0, 119 / 255.0, 180 / 255.0});
    ConfigLiteral timeplotcol = ConfigLiteral::ofList({103 / 255.0, 191 / 255.0, 92 / 255.0});
    QCustomPlot* fig = nullptr;

    // ---- Simulation ----
    double simulate = 0.0; // simulated raw wavelength; 0: real signal
    bool simramp = false;
    double simx0 = 0.0;
    double simdx = 0.001;
    double simmx = 0.01;

    // ---- Analogue output and lock ----
    double dac_vmax = 2.5;
    double pid_interval = 0.001;
    PID* pid = nullptr;
    PID* pidorv = nullptr;
    QPointer<QWidget> pidui;

    // ---- High-dynamic-range spectrum and time series ----
    bool hdractive = false;
    bool hdr_havebgnd = false;
    std::vector<double> hdr_times;
    std::vector<double> hdr_x;
    std::vector<std::vector<double>> hdr_y;  // one spectrum per exposure
    std::vector<std::vector<double>> hdr_by; // one background spectrum per exposure
    std::vector<double> hdr_final;
    std::vector<double> hdrsg;
    QPointer<QWidget> hdrwin;
    bool timeseries = false;

    // ---- Window handles ----
    WmWidget* w = nullptr;
    QPointer<QWidget> consolwin;
    QPointer<QWidget> errorwin;
    QCoreApplication* qapp = nullptr; // the GUI application (field "QApplication")
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};
