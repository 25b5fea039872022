// Adding a calibration point from the entry box text, the calibration unit's
// instrument word and the PKS reference wavemeter's command and reply. Pure C++.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calibration/calfit.h"

// The latest results of the measurement cycle and the read-out window.
struct CycleResults {
    double col2d = 0.0;
    double row2d = 0.0;
    double wavelength = 0.0; // raw, nm
    double peakwidth = 0.0;
    int colstart = 0;
    int ncols = 0;
};

// The instrument's own reading of the line: its column ("wav,col") and its
// wavelength in the calibration unit ("wav,<unit word>").
struct DeviceReading {
    double column = 0.0;
    double wavelength = 0.0;
};

struct EnterResult {
    bool recorded = false;
    bool clearEntry = false; // the entry box is emptied
    std::vector<std::string> messages;
};

// Enter: reads text as the known wavelength in calunits and, when the line lies
// in the read-out window and the instrument answers, appends the point to p.
// A point whose instrument reading fails is refused and the entry box keeps its
// text. toRaw / toUnits convert between calunits and raw wavelengths.
EnterResult enterPoint(CalPoints& p, const std::string& text, const CycleResults& cyc,
                       const std::string& calunits,
                       const std::function<std::optional<DeviceReading>()>& askDevice,
                       const std::function<double(double)>& toRaw,
                       const std::function<double(double)>& toUnits);

// DoUnits: the instrument word for a unit name; "vac" when the name is unknown.
std::string devCalUnits(const std::string& name, const std::vector<std::string>& unitlist,
                        const std::vector<std::string>& devunitlist);

// PKSget: the command for the calibration unit word ("num" is sent as "wav"),
// and the reading from a reply: its first word as a number, -1 when it is none.
std::string pksCommand(const std::string& devcalunits);
double pksReading(const std::optional<std::string>& reply);
