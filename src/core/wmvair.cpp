/*
 * Copies three air values from the state record into an AirState.
 */
#include "core/wmvair.h"

#include "core/wmv.h"

AirState airOf(const Wmv& wmv) {
    AirState a;
    a.nairmin1 = wmv.nairmin1;
    a.press = wmv.press;
    a.temp = wmv.t1longav;
    return a;
}
