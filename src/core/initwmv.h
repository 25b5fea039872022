#pragma once
// Derived values of the instrument state, computed once the instrument's
// stored parameters are loaded (start-up, before the first exposure).

#include "core/wmv.h"

// Fills the derived fields of `wmv`:
//  - sw2dmax: maxshutter in row times for a read-out fitwidth (20) columns wide;
//  - minlambda / maxlambda: raw wavelength at column colstart + ncols + 1 and at colstart
//    (with the usual negative q1 the first is the smaller);
//  - nairmin1: refractivity of standard air at the centre of that range;
//  - dcol_dT_grating: column shift per kelvin expected from the grating alone;
//  - dcol_dT = dcol_dT_withdrift;
//  - without rotated spot fitting (fit2dgrot off) the angle is dropped from the
//    start values, and gauss2dcoeffs, ycoeff and ref2dcoeffs become copies of them.
void initwmv(Wmv& wmv);
