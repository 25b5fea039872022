// Finding the spot again: when the line has been missing from the tracked row
// for a while, a band of rows around it is read as one sub-image, the spot is
// looked for in it and the read-out row moved there. Pure: the decisions and
// the search of the pixels, no instrument, no state record, times passed in.
//
// Measured on orvemu (spot sigma 3 rows, 1.5 columns): with the spot 10 rows
// off the read-out row, the row sees 0.4 % of its peak and the automatic
// exposure runs to its maximum without ever seeing a line worth a reading;
// one step towards the spot per measurement step is no help once the spot
// has left the 20-row patch.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace reacquire {

// The line may be missing (no_signal or low_signal) this long before the
// rows are searched: a few steps at the longest exposure the automatic
// exposure reaches (92 ms), so a single weak or clipped read starts nothing.
constexpr double kSearchAfterS = 0.4;
// A search that found nothing is repeated this often while the line stays
// missing (a laser switched off costs one band read a second).
constexpr double kSearchEveryS = 1.0;
// In 1-D, a line read at this fraction of the automatic exposure's cap or
// more counts as missing too: orvemu's spot at its default power is read at
// 1 ms on its row, at 4 ms five rows off and at 15 ms seven rows off, where a
// reading from its flank begins to carry the broad pedestal's bias (0.9 pm
// ten rows off). A weak laser on its row costs one band read a second.
constexpr double kFlankExposureFrac = 0.1;
// Rows either side of the tracked row that a search covers: a move of 100
// rows plus three sigmas of the spot, rounded to an even window.
constexpr int kBandHalfRows = 112;
// Columns of the searched band, centred on where the line was last seen
// (a multiple of 4, as the instrument's windows are).
constexpr int kBandCols = 160;

// When to search. Fed once per measurement step with the step's verdict on
// the tracked row.
class Watch {
public:
    // seen: the line stands on the tracked row (any verdict but no_signal and
    // low_signal), at monotonic time t (s).
    void step(double t, bool seen);
    // A search is due: the line has been missing for kSearchAfterS, and the
    // last search (if any) is kSearchEveryS old.
    bool due(double t) const;
    // A search ran at t (found or not).
    void searched(double t);
    // How long the line has been missing at t (0 while it is seen).
    double missingFor(double t) const;

private:
    std::optional<double> missingSince_;
    std::optional<double> lastSearch_;
};

// A block of pixels as the instrument sends it: rows of `cols` values, the
// first row being sensor row `row0`, the first column sensor column `col0`.
struct Band {
    int row0 = 0, col0 = 0;
    int rows = 0, cols = 0;
    std::vector<std::uint16_t> px; // rows x cols, row after row
};

// A rectangle of sensor pixels (inclusive) the search must ignore: the
// reference laser's spot.
struct Box {
    int rowLo = 0, rowHi = -1, colLo = 0, colHi = -1;
    bool holds(int row, int col) const {
        return row >= rowLo && row <= rowHi && col >= colLo && col <= colHi;
    }
};

struct Found {
    double row = 0.0;     // sensor row of the spot's centre
    int col = 0;          // sensor column of its centre, nearest whole
    double peak = 0.0;    // its brightest value, counts
    double median = 0.0;  // the band's level away from it
    double noise = 1.0;   // the band's noise sigma
    bool clipped = false; // the brightest value is at full scale
};

// The spot in a band: its brightest pixel outside `skip`, when it stands
// trust::kNoSignalSnr noise sigmas above the band's median (the line
// judgement's own threshold); its centre is the centroid of the light more
// than three sigmas above the level within kCentroidRows and kCentroidCols
// of it (five sigmas of orvemu's spot, four of its columns), which holds a clipped spot's plateau
// too. maxy: full scale (4096).
constexpr int kCentroidRows = 16;
constexpr int kCentroidCols = 6;
std::optional<Found> findSpot(const Band& band, const Box& skip, int maxy);

// The exposure (ms) to read a spot found `peak` counts high over `level` at
// `shutter` ms: a clipped spot gets a tenth (as the automatic exposure does
// with five or more clipped pixels), an unclipped one the exposure that puts
// it at 0.6 of full scale; never above the automatic exposure's cap `automax`
// nor below 0.01 ms. None when the present exposure is within 10 % of it.
std::optional<double> exposureAfterFind(double shutter, const Found& f, int maxy, double automax);

} // namespace reacquire
