// Wavemeter: spectrum rows, pixel blocks and the three kinds of image.
#include "device/wavemeter.h"

#include "analysis/scale.h"
#include "device/errors.h"
#include "device/protocol.h"

#include <algorithm>
#include <iostream>

// A row is ncols + 1 pixels of two bytes, so ncols 1023 means 2048 bytes. USB takes a single
// exchange and treats a short answer as a broken link; other links collect pieces until the row is
// full. The caller gets a full row or a ReadoutError.
QByteArray Wavemeter::getraw(int row) {
    if (!link_) throw ReadoutError("getraw: no link");
    const std::string cmd = wmproto::rowCommand(row);
    const int want = (wmv_.ncols + 1) * 2;
    if (link_->isUsb()) {
        QByteArray got;
        try {
            got = link_->sendGet(QByteArray::fromStdString(cmd), want);
        } catch (const LinkError& e) {
            throw ReadoutError(std::string("getraw: ") + e.what());
        }
        if (got.size() < want) {
            std::cerr << "USB communications broke" << std::endl;
            std::cerr << "Wanted " << want << " bytes, received " << got.size() << "\n"
                      << std::endl;
            try {
                link_->send("ufl\n");
            } catch (const LinkError&) {
            }
            throw ReadoutError("USB communications broke");
        }
        return got;
    }
    QByteArray got;
    try {
        bsend(cmd);
        // One receive() may bring only part of the row, so each pass asks for what is still
        // missing. A link error ends the loop.
        while (got.size() < want)
            got += receive(want - got.size(), false);
    } catch (const LinkError& e) {
        std::cerr << "Received " << got.size() << " of " << want << "\n" << std::endl;
        throw ReadoutError(std::string("getraw: ") + e.what());
    }
    return got;
}

std::vector<double> Wavemeter::profile(int row) {
    QByteArray raw;
    try {
        raw = getraw(row);
    } catch (const ReadoutError&) {
        std::cerr << "getraw: failed to read spectral data" << std::endl;
        throw;
    }
    return wmproto::decodeSigned16(raw, wmv_.ncols + 1);
}

std::vector<double> Wavemeter::spectrum_xonly() {
    // The axis depends only on the read-out window and the scale, which stay
    // the same from step to step: the last one is kept with what it was made
    // from and copied while they have not changed.
    struct Axis {
        int colstart = 0;
        int ncols = -1;
        std::vector<double> qcal;
        std::vector<double> x;
    };
    thread_local Axis axis;
    // The settings are compared by value, so the cached axis stays right even if several
    // instruments take turns on one thread. Each thread has its own copy, so no lock is needed.
    if (axis.colstart != wmv_.colstart || axis.ncols != wmv_.ncols || axis.qcal != wmv_.qcal) {
        // The axis is built apart and moved in afterwards, so an exception from scalex() leaves
        // the old axis paired with its old settings.
        std::vector<double> x(static_cast<std::size_t>(std::max(wmv_.ncols + 1, 0)));
        for (int k = 0; k <= wmv_.ncols; ++k)
            x[static_cast<std::size_t>(k)] = scalex(static_cast<double>(wmv_.colstart + k));
        axis.x = std::move(x);
        axis.colstart = wmv_.colstart;
        axis.ncols = wmv_.ncols;
        axis.qcal = wmv_.qcal;
    }
    return axis.x;
}

Wavemeter::Spectrum Wavemeter::spectrum(int row) {
    Spectrum s;
    s.y = profile(row);
    s.x = spectrum_xonly();
    return s;
}

// Expects the window and exposure to be set already. The result is empty when the data simply
// stopped, while a command that cannot be sent or a failed network read throws, so callers have to
// handle both.
std::optional<QByteArray> Wavemeter::getrawblock(int npixels) {
    const int want = 2 * npixels;
    QByteArray got;
    try {
        bsend(wmproto::blockCommand());
    } catch (const LinkError& e) {
        throw ReadoutError(std::string("getrawblock: ") + e.what());
    }
    while (got.size() < want) {
        try {
            const QByteArray part = receive(want - got.size(), true);
            // An empty piece would keep the loop going without progress, so it ends the read and
            // marks the exchange as out of step.
            if (part.isEmpty()) {
                outOfStep_ = true;
                return std::nullopt;
            }
            got += part;
        } catch (const LinkError& e) {
            // The instrument stopped sending: a serial read that times out, or
            // a network peer that closed. A network time-out is a failed read.
            if (link_->isUsb() || e.kind() == LinkError::Kind::Closed) return std::nullopt;
            std::cerr << "Received " << got.size() << " of " << want << "\n" << std::endl;
            throw ReadoutError(std::string("getrawblock: ") + e.what());
        }
    }
    return got;
}

// Puts acquire back at once, but fullimage() looks at the flag only after the band in hand.
// Outside a run the saved value would be stale, hence the early return.
void Wavemeter::cancelbtn() {
    if (!fullRunning_) return;
    fullCancelled_ = true;
    wmv_.acquire = fullSavedAcquire_;
}

// Reads the sensor in full-width bands of maxfullrows rows with acquire switched off. Rows beyond
// the last whole band are left out: 1000 rows in bands of 300 give 3 bands and an image 900 rows
// high. A band that fails stays black and the next one is still tried.
QImage Wavemeter::fullimage(const FullImageProgress& progress) {
    fullSavedAcquire_ = wmv_.acquire;
    wmv_.acquire = false;
    const int b = wmv_.maxfullrows;
    const int nbands = wmv_.sensorheight / b;
    const int width = wmv_.sensorwidth;
    QImage img(width, nbands * b, QImage::Format_Grayscale16);
    img.fill(0);
    fullRunning_ = true;
    fullCancelled_ = false;
    if (progress.begin) progress.begin(nbands);
    for (int k = 0; k < nbands; ++k) {
        if (progress.progress) progress.progress(k);
        std::optional<QByteArray> block;
        std::string why;
        try {
            // Window sizes are sent as one less than the count, hence b - 1 and width - 1.
            bsend(wmproto::fovCommand(k * b, 0, b - 1, width - 1));
            const std::string reply = brecv(256);
            if (reply != "OK\n")
                std::cerr << "Software error; fov response\n" << reply << std::endl;
            block = getrawblock(width * b);
        } catch (const std::exception& e) {
            why = e.what();
        }
        if (block && block->size() >= 2 * width * b) {
            const auto px = wmproto::decodeUnsigned16(*block, width * b);
            for (int r = 0; r < b; ++r) {
                // QImage may pad its lines, so each row is copied to its own scan line instead of
                // the whole band in one go.
                auto* line = reinterpret_cast<quint16*>(img.scanLine(k * b + r));
                std::copy_n(px.begin() + static_cast<std::ptrdiff_t>(r) * width, width, line);
            }
        } else {
            std::cerr << "Full image: band " << k << " (rows " << k * b << " to " << k * b + b - 1
                      << ") not read" << (why.empty() ? std::string() : "; " + why)
                      << "; left black" << std::endl;
        }
        if (fullCancelled_) break;
    }
    try {
        // The bands moved the instrument's window without changing wmv_, so the measurement's
        // window can be sent again from there.
        camfov(wmv_.row);
    } catch (const LinkError& e) {
        std::cerr << "Full image: field of view not restored; " << e.what() << std::endl;
    }
    // After a cancel, cancelbtn() has already put acquire back, and a second write could undo a
    // change made since.
    if (!fullCancelled_) wmv_.acquire = fullSavedAcquire_;
    fullRunning_ = false;
    if (progress.end) progress.end();
    return img;
}

// Link errors are only printed, so a caller can still report the failure of its own read. No
// exposure is sent when sw is below 1.
void Wavemeter::restoreMeasurement(const char* who) {
    try {
        camfov(wmv_.row);
        if (wmv_.sw >= 1) {
            bsend(wmproto::timeCommand(wmv_.sw));
            brecv(20);
        }
    } catch (const LinkError& e) {
        std::cerr << who << ": measurement field of view and exposure not restored; " << e.what()
                  << std::endl;
    }
}

Wavemeter::RawWindow Wavemeter::rawWindow(int firstRow, int xc, int fsizex, int fsizey, long sw) {
    RawWindow w;
    w.rows = std::clamp(fsizey, 1, wmv_.sensorheight);
    w.cols = std::clamp(fsizex, 1, wmv_.sensorwidth);
    // The start depends on the clamped size, and the mask makes it even: on a sensor of 1024 rows,
    // 101 rows asked for from row 1000 start at 923, then 922.
    w.row = std::clamp(firstRow, 0, wmv_.sensorheight - w.rows) & ~1;
    w.col = wmproto::windowFirstCol(xc, w.cols, wmv_.sensorwidth);
    std::optional<QByteArray> block;
    std::string why;
    try {
        bsend(wmproto::fovCommand(w.row, w.col, w.rows - 1, w.cols - 1));
        const std::string reply = brecv(256);
        if (reply != "OK\n")
            std::cerr << "subimg software error; fov response\n" << reply << std::endl;
        // The exposure time is reckoned for this window's own width, and a count that exceeds
        // maxshutter is replaced by the one for maxshutter.
        if (sw_to_tms(sw, w.cols) > wmv_.maxshutter) sw = tms_to_sw(wmv_.maxshutter, w.cols);
        bsend(wmproto::timeCommand(sw));
        brecv(20);
        block = getrawblock(w.cols * w.rows);
    } catch (const LinkError& e) {
        why = e.what();
    } catch (const ReadoutError& e) {
        why = e.what();
    }
    // Failed or not, the instrument goes back to the measurement's window and
    // exposure before anything else is read.
    restoreMeasurement("Sub image");
    if (!why.empty()) throw ReadoutError("Unable to read sub image: " + why);
    const int n = w.cols * w.rows;
    if (!block || block->size() < 2 * n) throw ReadoutError("Unable to read sub image");
    w.px = wmproto::decodeUnsigned16(*block, n);
    return w;
}

QImage Wavemeter::subimage(int xc, int yc, int fsizex, int fsizey, long sw) {
    const RawWindow w = rawWindow(wmproto::windowFirstRow(yc, fsizey), xc, fsizex, fsizey, sw);
    const auto& px = w.px;
    fsizex = w.cols;
    fsizey = w.rows;
    const auto [mn, mx] = std::minmax_element(px.begin(), px.end());
    // This also keeps span from being zero in the division below.
    if (*mx == *mn) throw ReadoutError("Unable to read sub image: no contrast");
    const int span = *mx - *mn;
    QImage img(fsizex, fsizey, QImage::Format_Grayscale8);
    for (int r = 0; r < fsizey; ++r) {
        uchar* line = img.scanLine(fsizey - 1 - r); // upside down
        for (int c = 0; c < fsizex; ++c) {
            // Integer arithmetic keeps the largest pixel at exactly 255.
            const int v = px[static_cast<std::size_t>(r * fsizex + c)] - *mn;
            // With a darkest pixel of 100 and a brightest of 1100, a pixel of 600 becomes 500 *
            // 255 / 1000 = 127. Even a span of 65535 times 255 fits an int.
            line[c] = static_cast<uchar>(v * 255 / span);
        }
    }
    return img;
}

// The size is fixed by fitwidth and fitheight. Each image read in full is also kept in wmv_.mimg,
// which is what the caller gets when the instrument does not accept the window; a failed pixel
// read throws instead.
Wavemeter::MicroImage Wavemeter::microimage(int xc, int yc, long sw) {
    const int fx = wmv_.fitwidth;
    const int fy = wmv_.fitheight;
    MicroImage out;
    out.row = wmproto::windowFirstRow(yc, fy);
    out.col = wmproto::windowFirstCol(xc, fx, wmv_.sensorwidth);
    const auto reply = robust_sendrecv(wmproto::fovCommand(out.row, out.col, fy - 1, fx - 1), 256);
    if (!reply || *reply != "OK\n") {
        std::cerr << "Software error; microimage; fov response\n"
                  << reply.value_or("") << std::endl;
        std::cerr << "rowstart,colstart,xcentre,fsizex: " << out.row << " " << out.col << " " << xc
                  << " " << fx << std::endl;
        out.image = wmv_.mimg;
        return out;
    }
    std::optional<QByteArray> block;
    std::string why;
    try {
        bsend(wmproto::timeCommand(std::min<long>(sw, wmv_.sw2dmax)));
        brecv(20);
        block = getrawblock(fx * fy);
    } catch (const LinkError& e) {
        why = e.what();
    } catch (const ReadoutError& e) {
        why = e.what();
    }
    restoreMeasurement("Micro image");
    if (!why.empty()) throw ReadoutError("Unable to read micro image: " + why);
    const int n = fx * fy;
    if (!block || block->size() < 2 * n) throw ReadoutError("Unable to read micro image");
    const auto px = wmproto::decodeUnsigned16(*block, n);
    WmImage16 img(fy, fx);
    for (int r = 0; r < fy; ++r)
        for (int c = 0; c < fx; ++c)
            img(fy - 1 - r, c) = px[static_cast<std::size_t>(r * fx + c)];
    wmv_.mimg = img;
    out.image = std::move(img);
    return out;
}
