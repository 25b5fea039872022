#include "core/initwmv.h"

#include "analysis/scale.h"
#include "analysis/sensor_timing.h"
#include "analysis/units.h"

void initwmv(Wmv& wmv) {
    wmv.sw2dmax = static_cast<int>(tms_to_sw(wmv.maxshutter, wmv.fitwidth));

    const WaveRange range = waverange(wmv.qcal, wmv.colstart, wmv.ncols);
    wmv.minlambda = range.minlambda;
    wmv.maxlambda = range.maxlambda;

    wmv.nairmin1 = nsmin1(0.5 * (wmv.minlambda + wmv.maxlambda));

    const double q1 = wmv.qcal.size() > 1 ? wmv.qcal[1] : 0.0;
    wmv.dcol_dT_grating = gratingTerms(wmv.minlambda, wmv.maxlambda, q1, wmv.grating, wmv.tco,
                                       wmv.focal, wmv.pixelsize)
                              .dcol_dT_grating;

    wmv.dcol_dT = wmv.dcol_dT_withdrift;

    // The start vectors hold the rotation angle last; the plain 2-D fit takes six values.
    // Only a seven-value vector loses its angle, so calling this twice is harmless.
    if (!wmv.fit2dgrot) {
        if (wmv.gauss2dcoeffs_init.size() == 7) wmv.gauss2dcoeffs_init.pop_back();
        if (wmv.ref2dcoeffs_init.size() == 7) wmv.ref2dcoeffs_init.pop_back();
        wmv.gauss2dcoeffs = wmv.gauss2dcoeffs_init;
        wmv.ycoeff = wmv.gauss2dcoeffs_init;
        wmv.ref2dcoeffs = wmv.ref2dcoeffs_init;
    }
}
