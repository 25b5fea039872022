/*
 * Keeps the lock parameters in one constant table and builds the lookup, limiting and copying on
 * it, so these follow the table when a row changes. The remaining functions turn values into field
 * text or instrument commands and read the replies.
 */
#include "lock/pidrows.h"

#include "analysis/numtext.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

// Member pointers let one loop reach any controller field. Where limited is false, the two zeros
// are placeholders that limitPidRow does not read.
const std::array<PidRowInfo, 9> kRows = {{
    {PidRow::Output, "Output (V)", &PID::output, nullptr, true, -2.5, 2.5},
    {PidRow::Setpoint, "Setpoint \u03BBo", &PID::setpoint, "set", false, 0.0, 0.0},
    {PidRow::Gain, "Gain (V/unit)", &PID::gain, "gain", false, 0.0, 0.0},
    {PidRow::Kp, "Kp", &PID::kp, "kp", true, 0.0, 1.0},
    {PidRow::Ki, "Ki", &PID::ki, "ki", true, 0.0, 1.0},
    {PidRow::Kd, "Kd", &PID::kd, "kd", true, 0.0, 1.0},
    {PidRow::Vmax, "Vmax", &PID::vmax, "max", true, 0.1, 2.5},
    {PidRow::Vzero, "Vzero", &PID::vzero, "offset", true, -2.5, 2.5},
    {PidRow::Vmin, "Vmin", &PID::vmin, "min", true, -2.5, 2.5},
}};

std::string printfText(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

} // namespace

const std::array<PidRowInfo, 9>& pidRows() {
    return kRows;
}

const PidRowInfo& pidRow(PidRow row) {
    for (const auto& r : kRows)
        if (r.row == row) return r;
    throw std::logic_error("unknown PID row");
}

std::optional<double> parsePidField(const std::string& text) {
    return parseNumber(text);
}

// Both ends of the range are allowed: for Kp, 1.5 becomes 1 and -0.2 becomes 0. A NaN fails both
// comparisons and comes back unchanged.
double limitPidRow(const PidRowInfo& row, double v) {
    if (!row.limited) return v;
    if (v < row.lo) return row.lo;
    if (v > row.hi) return row.hi;
    return v;
}

std::string formatPidField(double v) {
    return printfText("%.6g", v);
}

std::string formatPidSetpoint(double v) {
    if (!std::isfinite(v)) return printfText("%g", v);
    // Tries more digits until the text reads back equal: 780.1234567 fails as "780.123" and
    // succeeds at ten digits. Seventeen digits are enough for any double, hence the fallback.
    for (int digits = 6; digits < 17; ++digits) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (std::strtod(buf, nullptr) == v) return buf;
    }
    return printfText("%.17g", v);
}

std::string formatPidOutput(double v) {
    return printfText("%.3f", v);
}

std::string pidParamCommand(const std::string& name, double value) {
    // Kp at 0.2 gives "pid,kp,0.200000"; a value below half a millionth is sent as zero.
    return "pid," + name + "," + printfText("%f", value) + "\n";
}

bool pidAcknowledged(const std::string& reply) {
    return reply.find("OK") != std::string::npos;
}

void copyPidUnitFreeParams(const PID& from, PID& to) {
    // A row added to the table is copied too, unless it is excluded here.
    for (const auto& r : kRows)
        if (r.row != PidRow::Setpoint && r.row != PidRow::Gain) to.*(r.field) = from.*(r.field);
}
