#include "core/wmvreading.h"

#include "core/wmv.h"

ReadingState readingOf(const Wmv& wmv) {
    ReadingState s{wmv.reading_reason};
    if (s.good() && (!wmv.last_good_time || wmv.wavelength == 0.0))
        s.reason = ReadingReason::no_signal;
    return s;
}
