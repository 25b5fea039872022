// Wavemeter: the driver of the ORV instrument.
//
// One object holds the link to the instrument (TCP or the USB virtual serial
// port) and offers every instrument operation under its documented name: the
// link itself, sensor timing and exposure, spectrum and image readout, the
// stored-parameter store, housekeeping sensors and the front-panel display.
// It also offers the wavelength scale, fits, unit conversions and simulated
// signals as thin members that pass fields of the state record to the pure
// functions of src/analysis.
//
// Everything is blocking, on the calling (GUI) thread. Commands are texts
// (wmproto:: builds them); replies are parsed by wmproto::.
//
// Failures (device/errors.h):
//  - LinkError: a receive timed out or the link is gone (brecv, byterecv, and
//    every operation that sends without retrying). robust_sendrecv retries.
//  - ConnectError: connect() over the network failed (start-up then tries USB).
//  - ReadoutError: the "fatal readout error" of row reads; also a sub-image or
//    micro-image without its pixels. The measurement step catches it and calls
//    reconnect().
//  - DeviceParamError: firmware version or stored parameters unreadable.
//  - FatalLinkError (exitStatus() == 1): the USB port does not open, or a lost
//    link did not come back within 15 s ("Unable to regain connection.").
//    Before throwing it the driver calls the onFatal hook when one is set; the
//    application sets it to end the process with that status (a Qt event
//    handler cannot pass the exception on). Without a hook the exception
//    propagates to the caller.
#pragma once

#include "core/wmv.h"
#include "device/link.h"

#include <QByteArray>
#include <QImage>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PID;
class FatalLinkError;
struct AirState;
struct LineFit;

class Wavemeter {
public:
    explicit Wavemeter(Wmv& wmv);
    ~Wavemeter();
    Wavemeter(const Wavemeter&) = delete;
    Wavemeter& operator=(const Wavemeter&) = delete;

    Wmv& state() { return wmv_; }

    // ---- hooks set by the application --------------------------------------
    // Writes the reconnection stamp "%y-%m-%d %H:%M:%S.%f" as a line of its own
    // to the open record file; called by reconnect() only while wmv.record is on.
    std::function<void(const std::string& stamp)> recordStamp;
    // Called when the program cannot go on (see FatalLinkError); expected to end
    // the process with e.exitStatus(). If it returns, the exception is thrown.
    std::function<void(const FatalLinkError& e)> onFatal;
    // Called about every Link::kWaitBeatMs while the driver waits on the
    // instrument: a network receive not yet answered, or a lost link being
    // restored (up to 15 s). The window shows what the reading's watchdog
    // said meanwhile. It must not talk to the instrument.
    std::function<void()> whileWaiting;

    // Replaces the link (tests put a scripted link here); the driver owns it.
    void setLink(std::unique_ptr<Link> link);
    Link* link() { return link_.get(); }
    bool isOpen() const;

    // ---- link -------------------------------------------------------------
    // Opens the link: TCP to address:port when wmv.usb is false (ConnectError on
    // failure), else the serial port wmv.usb_port (FatalLinkError on failure).
    void connect(const std::string& address, int port);
    void close();
    // Sends a command text (USB: with one line feed appended).
    void bsend(const std::string& command);
    // One receive of at most n bytes, decoded as UTF-8 (LinkError when the
    // receive fails or the bytes are not UTF-8).
    std::string brecv(int n);
    // One receive of at most n bytes.
    QByteArray byterecv(int n);
    // Sends and receives with up to 5 attempts; between attempts USB flushes the
    // instrument's output ("ufl"), TCP reconnects. No value after five failures.
    std::optional<std::string> robust_sendrecv(const std::string& command, int n);
    // Re-opens a lost link within 15 s and restores field of view, wavelength
    // range, exposure and gain; FatalLinkError (status 1) when that fails.
    void reconnect();
    // True after a receive timed out or found the link closed: a late reply may
    // still be on its way. The next command first brings the link back in step
    // (resync), so that a late reply is never read as the answer to it.
    bool outOfStep() const { return outOfStep_; }
    // Counts the link's failures since the start (a receive that timed out or
    // found the link closed, a send that failed, a reconnection): a
    // measurement step in which it moved passes on no value.
    std::uint64_t linkFailures() const { return linkFailures_; }
    // Network: a fresh connection (late bytes die with the old one), then the
    // measurement field of view, exposure and gain again; reconnect() when the
    // fresh connection fails. USB: "ufl" and the pending input dropped.
    void resync();
    // The host's own IPv4 address: the first one of the host name that does not
    // begin with "127.", else the first such one of the network interfaces
    // (none: no server). The one lookup of the program, the server's included.
    static std::optional<std::string> findmyip();
    // The instrument's serial port (a device path on Linux); none when absent.
    static std::optional<std::string> findusb();

    // ---- sensor timing and exposure ----------------------------------------
    double trow(int w) const;
    long tms_to_sw(double tms, int w) const;
    double sw_to_tms(long sw, int w) const;
    // Sets the measurement exposure (limited to maxshutter); sends nothing when
    // the shutter width does not change.
    void camtime(double delay, int w);
    // Sends a temporary exposure without touching wmv.sw / wmv.shutter.
    void camtimesw(long sw, int w);
    std::string camgain(int d, int m, int g);
    // Automatic exposure from wmv.y: the new exposure in ms when it changed it.
    std::optional<double> setshutter();
    // Field of view of the measurement around a row.
    void camfov(int row);

    // ---- spectrum and image readout ----------------------------------------
    struct Spectrum {
        std::vector<double> x; // raw wavelength of each column, nm
        std::vector<double> y; // intensity of each column
    };
    struct MicroImage {
        WmImage16 image; // fitheight x fitwidth, top row first (also kept in wmv.mimg)
        int col = 0;     // first sensor column of the window
        int row = 0;     // first sensor row of the window
    };
    // Progress of a full-image capture; the caller's progress window shows it
    // and lets events run in progress() so that its Stop button (cancelbtn) works.
    struct FullImageProgress {
        std::function<void(int nbands)> begin;
        std::function<void(int band)> progress;
        std::function<void()> end;
    };

    QByteArray getraw(int row);           // ReadoutError on failure
    std::vector<double> profile(int row); // ReadoutError on failure
    Spectrum spectrum(int row);           // ReadoutError on failure
    std::vector<double> spectrum_xonly();
    // One exposure of the current field of view, npixels 16-bit values; none
    // when the instrument stops sending (ReadoutError when a read fails).
    std::optional<QByteArray> getrawblock(int npixels);
    // Whole sensor, 2592 x 1932, 16-bit grey. A band that cannot be read is left
    // black (a line on stderr names it); acquire is paused meanwhile.
    QImage fullimage(const FullImageProgress& progress = {});
    void cancelbtn();
    // 8-bit grey fsizex x fsizey image around (xc, yc), stretched 0..255;
    // ReadoutError "Unable to read sub image" when short or without contrast.
    QImage subimage(int xc, int yc, int fsizex, int fsizey, long sw);
    // The raw pixels of a window of fsizex x fsizey whose first row is
    // firstRow (lowered to even, the window kept on the sensor) and whose
    // columns centre on xc, read with shutter width sw (for fsizex columns);
    // ReadoutError when the block is short or the link failed. The
    // measurement's window and exposure are restored either way.
    struct RawWindow {
        int row = 0, col = 0;          // first sensor row and column
        int rows = 0, cols = 0;        // size
        std::vector<std::uint16_t> px; // rows of cols values, first sensor row first
    };
    RawWindow rawWindow(int firstRow, int xc, int fsizex, int fsizey, long sw);
    // fitwidth x fitheight 16-bit patch around (xc, yc); ReadoutError when the
    // block brings no data. A refused field of view returns the previous mimg.
    MicroImage microimage(int xc, int yc, long sw);

    // ---- stored parameters -------------------------------------------------
    int getwmv(); // DeviceParamError "Unable to determine firmware version"
    std::string getverstring();
    void geteeprom(bool echo); // DeviceParamError when the load aborts
    void set_get(const std::string& keyAndValues, bool echo);
    std::string get(const std::string& key, bool echo = false);
    void eeprom_cal(bool complete, bool echo);
    // Address texts must not contain '"', ',' or line breaks (std::invalid_argument).
    void neteeprom(const std::string& ipaddr, const std::string& ipmask, const std::string& ipgw,
                   int ipport, int dhcp);
    void getpideeprom(PID& pid); // DeviceParamError on a reply that is not a real
    void setpideeprom(const PID& pid);

    // ---- housekeeping and front-panel display ------------------------------
    // No value: no reading at all (link failed five times or not a number);
    // a value below -273 is the instrument's own "sensor failed".
    std::optional<double> temperature(int sensor);
    std::optional<double> tempavg();
    std::optional<double> pressure(); // no value when unreadable (message printed)
    void dac(double volts);
    double tboot(); // 22.0 when unreadable
    long ontime();  // 0 when unreadable
    void lcd_line(int x, int y, const std::string& text);
    void lcd_bigline(int x, int y, const std::string& text);
    void lcd_clear_line(int y);
    QImage lcd_grab(); // 128 x 64, Format_Mono, index 1 = lit; ReadoutError when short

    // ---- analysis, on the fields of wmv --------------------------------------
    double scalex(double col) const;                              // qcal
    double CorrectDriftTemp(double temp, double calibtemp) const; // dcol_dT
    void updateWaveRange();                                       // minlambda, maxlambda
    double nsmin1(double vacnm) const;
    double ntpvac(double wl = 0) const; // press, t1longav, nairmin1
    double ntpair(double wl = 0) const;
    double RawToVac(double raw) const;
    double RawToAir(double raw) const;
    double RawToTHz(double raw) const;
    double RawToNum(double raw) const;
    double VacToRaw(double vac) const;
    double AirToRaw(double air) const;
    double VacToTHz(double vac) const;
    double VacToNum(double vac) const;
    double THzToRaw(double thz) const;
    double NumToRaw(double num) const;
    double dRawTodTHz(double raw, double dl) const;
    double dRawTodNum(double raw, double dl) const;
    double dRawTodUnits(double raw, double dl, const std::string& unit) const;
    double RawToUnits(double raw, const std::string& unit) const;
    double UnitsToRaw(double value, const std::string& unit) const;
    double UnitsToUnits(double value, const std::string& oldunit, const std::string& newunit) const;
    double RawTowmvUnits(double raw) const; // units, wave_mult
    double gauss(double x, double a, double x0, double sigma, double b) const;
    // 1-D fit; keeps the fitted background in wmv.bgnd.
    LineFit fitmygz(const std::vector<double>& x, const std::vector<double>& y, int dx);
    std::vector<double> gauss2d(int rows, int cols, double a, double x0, double y0, double sx,
                                double sy, double b) const;
    std::vector<double> rotgauss2d(int rows, int cols, double a, double x0, double y0, double sx,
                                   double sy, double b, double theta) const;
    // 2-D fits of an image (row-major reals); fill wmv.ycoeff and wmv.yvars.
    bool fit2dg(const std::vector<double>& img, int rows, int cols,
                const std::vector<double>& start);
    bool fit2dgrot(const std::vector<double>& img, int rows, int cols,
                   const std::vector<double>& start);
    // Simulated signals (wmv.simulate, simramp, simx0, simdx, simmx, maxy, qcal).
    std::vector<double> noisygauss(const std::vector<double>& x, const std::vector<double>& y);
    std::vector<double> simramp(const std::vector<double>& x, const std::vector<double>& y);
    std::vector<double> noisygauss2d(int rows, int cols, double xoff);
    std::vector<double> simramp2d(int rows, int cols, double xoff);
    // Random source of the simulation (tests inject a fixed sequence).
    void setUniform(std::function<double()> uniform);

private:
    AirState air() const;
    [[noreturn]] void fatal(int status, const std::string& why);
    void connectUsb();
    std::string exchange(const std::string& command, int n); // bsend + brecv
    // One receive; a time-out or a closed link marks the link out of step.
    QByteArray receive(int n, bool raw);
    // Field of view at row, wavelength range, exposure sw and the last gain, all
    // sent whether or not the instrument should already have them.
    void restoreSettings();
    // After an image read, failed or not: measurement field of view and
    // exposure. A link failure is reported; the next command resyncs.
    void restoreMeasurement(const char* who);

    Wmv& wmv_;
    std::unique_ptr<Link> link_;
    std::function<double()> uniform_;
    std::optional<std::array<int, 3>> gain_; // last camgain sent (d, m, g)
    bool outOfStep_ = false;
    std::uint64_t linkFailures_ = 0;
    bool fullRunning_ = false;
    bool fullCancelled_ = false;
    bool fullSavedAcquire_ = false;
};
