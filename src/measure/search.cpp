// Finding the spot again over the rows when it has left the tracked row.
#include "measure/cycle.h"

#include "analysis/sensor_timing.h"
#include "core/wmv.h"
#include "device/errors.h"
#include "device/wavemeter.h"
#include "measure/measureview.h"

#include <cmath>
#include <iostream>

bool MeasureCycle::findSpotAgain() {
    Wmv& v = wmv_;
    const ReadingReason r = v.reading_reason;
    // In 1-D the fit says nothing of the spot's row: an exposure run far up
    // means the row sees only the spot's flank (or a weak laser), so the
    // rows are searched as for a missing line.
    const bool flank =
        !v.Fit2d && v.autoshutter && v.shutter >= reacquire::kFlankExposureFrac * v.maxshutter / 4;
    const bool seen = r != ReadingReason::no_signal && r != ReadingReason::low_signal && !flank;
    spotWatch_.step(v.looptime, seen);
    if (seen && v.peak_good) seenCol_ = v.col2d;
    if (!v.autorow || v.usedev || v.simulate != 0 || v.focusRefRow || !spotWatch_.due(v.looptime))
        return false;
    spotWatch_.searched(v.looptime);

    // The band's columns: on the row's brightest pixel when a line shows on
    // the row at all, else where the line was last seen.
    const trust::RowStats& row = trust_.line;
    double col = seenCol_.value_or(v.sensorwidth / 2.0);
    if (row.peak - row.median >= trust::kNoSignalSnr * row.noise) col = v.colstart + row.peakIndex;
    const int first = v.row - reacquire::kBandHalfRows;
    const long sw = tms_to_sw(v.shutter, reacquire::kBandCols);
    Wavemeter::RawWindow w;
    try {
        w = wm_.rawWindow(first, static_cast<int>(std::lround(col)), reacquire::kBandCols,
                          2 * reacquire::kBandHalfRows, std::max(sw, 1L));
    } catch (const ReadoutError& e) {
        std::cerr << "Spot search: " << e.what() << std::endl;
        return false;
    }
    reacquire::Band band{w.row, w.col, w.rows, w.cols, std::move(w.px)};
    reacquire::Box skip;
    if (v.wmrev > 1) { // the reference laser's spot is no main spot
        const int rc = static_cast<int>(std::lround(v.refcol - v.refcorrect));
        skip = reacquire::Box{v.refrow - 15, v.refrow + 15, rc - 15, rc + 15};
    }
    const auto f = reacquire::findSpot(band, skip, v.maxy);
    if (!f) return false;
    const int to = static_cast<int>(std::lround(f->row));
    std::cout << "Spot found at row " << to << ", column " << f->col << " (read-out row " << v.row
              << ")" << std::endl;
    if (v.autoshutter) {
        if (const auto e = reacquire::exposureAfterFind(v.shutter, *f, v.maxy, v.maxshutter / 4)) {
            try {
                wm_.camtime(*e, v.ncols);
                view_.UpdateExposeStr();
            } catch (const LinkError& err) {
                std::cerr << "Spot search: exposure not set; " << err.what() << std::endl;
            }
        }
    }
    if (to == v.row) return false;
    try {
        changeRow(to);
    } catch (const LinkError& err) {
        std::cerr << "Spot search: row not moved; " << err.what() << std::endl;
        return false;
    }
    // The line's column before and after the move is the same line: no
    // sudden change to check.
    trust_.lastLineCol.reset();
    return true;
}
