// The parameter rows of the lock dialog as data: label, controller field,
// the instrument's name for it, its limits and what a field holding no number
// does. Pure functions for reading, limiting and writing the values, and for
// the instrument's lock commands.
#pragma once

#include "lock/pid.h"

#include <array>
#include <optional>
#include <string>

enum class PidRow { Output, Setpoint, Gain, Kp, Ki, Kd, Vmax, Vzero, Vmin };

struct PidRowInfo {
    PidRow row;
    const char* label;   // UTF-8
    double PID::*field;  // the controller's field
    const char* devName; // instrument parameter name; nullptr: the analogue output itself
    bool limited;
    double lo, hi;
};

// Rows 2 to 10 of the dialog, in order.
const std::array<PidRowInfo, 9>& pidRows();
const PidRowInfo& pidRow(PidRow row);

// A field's text as a number, by the program's strict number reader: finite
// decimal text with surrounding blanks allowed; empty text, trailing text,
// nan, inf or hexadecimal are no number.
std::optional<double> parsePidField(const std::string& text);

// Value limited to the row's range (rows without limits keep it).
double limitPidRow(const PidRowInfo& row, double v);

// The value as the fields show it: "%.6g".
std::string formatPidField(double v);
// A setpoint as its fields show it: in full, the shortest text that reads
// back as the same number, so that a setpoint is never rounded by the field.
std::string formatPidSetpoint(double v);
// The software Output field during the lock: "%.3f".
std::string formatPidOutput(double v);

// "pid,NAME,VALUE\n" with six decimals.
std::string pidParamCommand(const std::string& name, double value);
// An instrument's reply acknowledges when it contains "OK".
bool pidAcknowledged(const std::string& reply);

// The seven values that carry no wavelength unit (output, kp, ki, kd, vmax,
// vzero, vmin) copied from one controller to the other; nothing else changes.
// Setpoint and gain are in each controller's own unit: the dialog converts them.
void copyPidUnitFreeParams(const PID& from, PID& to);
