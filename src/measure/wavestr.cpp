/*
 * Formats one measured value for the readout label, the front panel and the width field. The short
 * makeWaveStr builds a Reading from the state record and hands it to the long one, which works in
 * raw nanometres and picometres and converts to the display unit last. Value and width take
 * separate paths there, because a width converts at the absolute wavelength even when the value is
 * a difference. strprintf does the number formatting throughout.
 */
#include "measure/wavestr.h"

#include "analysis/units.h"
#include "core/wmv.h"
#include "core/wmvair.h"
#include "core/wmvreading.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

std::string strprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures the length. It uses up its argument list, so it works on a copy
    // and the second pass gets the original. A format error gives a negative n and an empty
    // string.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
    return out;
}

namespace {

const std::string& listAt(const std::vector<std::string>& list, int idx) {
    // Static because the function returns a reference, which must still be valid after the call.
    static const std::string empty;
    if (idx < 0 || idx >= static_cast<int>(list.size())) return empty;
    return list[static_cast<std::size_t>(idx)];
}

} // namespace

WaveStr makeWaveStr(const Wmv& wmv, const std::string& c1, const std::string& c2) {
    Reading r = makeReading(wmv);
    // The values set below come straight from the state record, whatever makeReading judged of
    // them; the air state is still the one it filled in.
    r.reason = ReadingReason::good;
    r.rawNm = wmv.wavelength;
    r.lineWidthPm = wmv.peakwidth;
    r.uncertaintyPm = wmv.uncert;
    return makeWaveStr(wmv, &r, c1, c2);
}

WaveStr makeWaveStr(const Wmv& wmv, const Reading* shown, const std::string& c1,
                    const std::string& c2) {
    WaveStr out;
    const std::string& units = wmv.units;
    const bool nmUnit = !units.empty() && units[0] == 'n';
    // A factor on the wavelength acts inversely on a frequency: wave_mult 0.5 halves nanometres
    // but doubles THz and wavenumbers.
    const double m = nmUnit ? wmv.wave_mult : 1.0 / wmv.wave_mult;
    const AirState air = shown ? shown->air : airOf(wmv);
    const double wavelength = shown ? shown->rawNm.value_or(0.0) : 0.0;
    const double peakwidth = shown ? shown->lineWidthPm.value_or(0.0) : 0.0;
    const double uncert = shown ? shown->uncertaintyPm.value_or(0.0) : 0.0;

    out.title = listAt(wmv.measlist, wmv.unitidx) + " (" + units + ")";
    std::string suffix = " (" + listAt(wmv.uncertaintylist, wmv.unitidx) + ")";

    double val = wavelength - wmv.relwavelength;
    double u = 0.0;
    if (wmv.width_str == wmv.width_uncert) {
        u = uncert;
    } else {
        // Takes the instrument's own width out in quadrature: a peak of 5 with orvwidth 3 leaves
        // sqrt(25 - 9) = 4. A peak narrower than orvwidth would make the root negative, so it
        // counts as 0.
        u = std::sqrt(std::max(0.0, peakwidth * peakwidth - wmv.orvwidth * wmv.orvwidth));
        if (wmv.width_str == wmv.width_fwhm) u *= 2.35;
    }

    // Zero means no value here, except in relative mode, where it is a true difference of nothing.
    if (val == 0.0 && !wmv.RelMode) {
        out.readout = "<center>";
        out.lcd = " ";
        out.width = " ";
        out.value = 0.0;
    } else {
        const bool wavenumber = isWavenumberUnit(units);
        std::string valueText;
        if (units == "THz" || wavenumber) {
            // Frequency-like units: D is the inverse vacuum wavelength, or the
            // difference of two in relative mode. The width always converts at
            // the absolute wavelength, so it survives relative mode.
            const double dAbs = 1.0 / RawToVac(wavelength, air);
            const double d = wmv.RelMode ? dAbs - 1.0 / RawToVac(wmv.relwavelength, air)
                                         : 1.0 / RawToVac(val, air);
            if (!wavenumber) {
                val = kSpeedOfLightNmTHz * d;
                // From |df| = c dL / L^2. The width is in pm and c in nm THz, so the result comes
                // out in GHz without a further factor: 1 pm at 1000 nm gives about 0.30.
                u = u * kSpeedOfLightNmTHz * dAbs * dAbs;
                suffix = " (GHz)";
                out.width = strprintf("%.2f", u * m);
                out.lcd = strprintf("%.4f", val * m);
                valueText = strprintf("%.3f", val * m);
                val *= m;
            } else {
                val = kNmPerCm * d * m;
                // Here 0.001 turns pm into nm first: 1 pm at 1000 nm is 0.01 per cm.
                u = 0.001 * u * kNmPerCm * dAbs * m * dAbs;
                out.width = strprintf("%.3f", u);
                out.lcd = strprintf("%.2f", val);
                valueText = strprintf("%.1f", val);
            }
        } else {
            if (units == wmv.unitvac)
                val = RawToVac(val, air);
            else if (units == wmv.unitair)
                val = RawToAir(val, air);
            out.width = strprintf("%.2f", u * m);
            out.lcd = strprintf("%.4f", val * m);
            valueText = strprintf("%.3f", val * m);
            val *= m;
        }
        out.value = val;
        const std::string extra = out.lcd.substr(out.lcd.size() - 1);
        if (wmv.extradig)
            out.readout = strprintf("<font color=%s><b><center>%s<font color=%s size=2>%s",
                                    c1.c_str(), valueText.c_str(), c2.c_str(), extra.c_str());
        else
            out.readout = strprintf("<font color=%s><b><center>%s", c1.c_str(), valueText.c_str());
    }

    // Shows the factor applied to the number, so wave_mult 0.5 reads 2.00 for THz.
    if (wmv.wave_mult != 1.0) out.title += strprintf(" [ x  %.2f]", m);
    out.widthTitle = wmv.width_str + suffix;
    return out;
}
