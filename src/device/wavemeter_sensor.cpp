// Wavemeter: sensor timing, exposure, gain and field of view.
#include "device/wavemeter.h"

#include "analysis/sensor_timing.h"
#include "device/autoexposure.h"
#include "device/errors.h"
#include "device/protocol.h"

#include <algorithm>
#include <iostream>

double Wavemeter::trow(int w) const {
    // Without the leading :: the call would find this member again and recurse without end. The
    // same holds for the next two methods.
    return ::trow(w);
}

long Wavemeter::tms_to_sw(double tms, int w) const {
    return ::tms_to_sw(tms, w);
}

double Wavemeter::sw_to_tms(long sw, int w) const {
    return ::sw_to_tms(sw, w);
}

// The time is cut to maxshutter and turned into a whole count; an unchanged count sends nothing.
// shutter is computed back from that count, so it holds the rounded time, not the one asked for.
void Wavemeter::camtime(double delay, int w) {
    const double t = std::min(delay, wmv_.maxshutter);
    const long n = tms_to_sw(t, w);
    if (n == wmv_.sw) return;
    wmv_.sw = static_cast<int>(n);
    wmv_.shutter = sw_to_tms(n, w);
    bsend(wmproto::timeCommand(n));
    brecv(20);
    if (link_)
        link_->setTimeout(wmproto::exposureTimeoutSeconds(wmv_.shutter, wmv_.timeout_multiplier));
}

// Sends on each call and leaves wmv_.sw and wmv_.shutter alone, so restoreMeasurement() can still
// return to the measurement's exposure.
void Wavemeter::camtimesw(long sw, int w) {
    const double t = std::min(sw_to_tms(sw, w), wmv_.maxshutter);
    sw = limitShutterWidth(sw, w, wmv_.maxshutter);
    bsend(wmproto::timeCommand(sw));
    brecv(20);
    if (link_) link_->setTimeout(wmproto::exposureTimeoutSeconds(t, wmv_.timeout_multiplier));
}

std::string Wavemeter::camgain(int d, int m, int g) {
    gain_ = std::array<int, 3>{d, m, g};
    bsend(wmproto::gainCommand(d, m, g));
    return brecv(20);
}

std::optional<double> Wavemeter::setshutter() {
    if (!wmv_.autoshutter) return std::nullopt;
    AutoExposureInput in;
    in.shutter = wmv_.shutter;
    in.maxshutter = wmv_.maxshutter;
    in.sw = wmv_.sw;
    in.ncols = wmv_.ncols;
    in.maxy = wmv_.maxy;
    const auto next = autoExposureStep(wmv_.y, in);
    if (!next) return std::nullopt;
    wmv_.shutter = *next;
    camtime(wmv_.shutter, wmv_.ncols);
    // camtime() may have replaced the requested time with the rounded one, so the result is read
    // after it.
    return wmv_.shutter;
}

// The window that fovAround() returns is kept in wmv_, because the row length and the wavelength
// axis are worked out from it.
void Wavemeter::camfov(int row) {
    const wmproto::Fov f = wmproto::fovAround(row, wmv_.colstart, wmv_.nrows, wmv_.ncols);
    wmv_.rowstart = f.rowstart;
    wmv_.colstart = f.colstart;
    wmv_.nrows = f.nrows;
    wmv_.ncols = f.ncols;
    bsend(wmproto::fovCommand(f.rowstart, f.colstart, f.nrows, f.ncols));
    const std::string reply = brecv(256);
    if (reply != "OK\n")
        std::cerr << "Software error; fov response\n"
                  << " " << reply << std::endl;
}
