// Whether the instrument's own temperature and pressure readings may be used:
// physical bounds, and a jump confirmed by the reads that follow it. Pure: no
// instrument, no state record, no Qt.
//
// The temperature converts the line's drift and, with the pressure, the air
// index between the instrument's raw scale and vacuum (0.21 pm per hPa and
// 0.7 pm per K at 780 nm). A reading converted with a sensor value that is
// not the instrument's is wrong by that much, so a value outside its bounds
// is never used, and no older value stands in for it: the readings are not
// good (sensor_fault) until the sensor reads plausibly again.
#pragma once

#include <optional>

namespace trust {

struct SensorRule {
    const char* name; // "temperature", "pressure": the log, the readout, the metrics label
    const char* unit; // "°C", "hPa"
    int decimals;     // for the log
    double lo, hi;    // plausible readings, inclusive
    double jump;      // a larger change between two reads is read again before it is used
    double agree;     // reads that confirm a jump agree with each other within this
};

// Instrument temperature, °C. The housing sits in a room's air, a few kelvin
// above it with its electronics running; rooms where optics are run lie within
// about 10 to 35 °C. The bounds leave some twenty kelvin beyond that either way,
// so that no real room trips them, while the values a failed sensor gives lie
// outside: the instrument's own mark of a failed sensor (below -273 °C, -300 on
// orvemu), an open or shorted probe at either end of its scale (-55, 125 or 150
// °C) and a digital probe's power-on value (85 °C).
// Jump: the housing's metal takes minutes to warm by a kelvin; even a heater or
// a fan switched on beside it gives a few kelvin per minute (0.05 K between
// reads a second apart), the healthy wander 13 K/h at most (0.004 K), the
// instrument's averaged reading scatters 0.003 K (single reads 0.01 K). 0.5 K
// is ten times the fastest real change between reads; reads that confirm a
// jump come within a few steps and agree to 0.2 K (twenty sigmas of a single
// read).
inline constexpr SensorRule kTemperatureRule{"temperature", "°C", 3, -20.0, 60.0, 0.5, 0.2};

// Instrument pressure, hPa: the housing breathes the room's air. Sea-level
// pressure has never been recorded outside 870 to 1084 hPa, and a laboratory
// at 5000 m (the highest observatories) sits near 540 hPa: 500 to 1100 hPa
// holds every place the instrument runs, while a failed sensor's zero, a value
// in the wrong unit (100 kPa, 100000 Pa, 14.7 psi) or the old "air at 1 hPa"
// reading fall outside.
// Jump: the fastest real change, a lift, a ventilation plant starting or the
// door of an over-pressure room, is about 1 hPa/s, 0.5 hPa between reads half a
// second apart (the sensor scatters 0.02 hPa); 2 hPa is four times that. Reads
// confirming a jump agree to 1 hPa (steps a few hundred ms apart during the
// fastest change).
inline constexpr SensorRule kPressureRule{"pressure", "hPa", 2, 500.0, 1100.0, 2.0, 1.0};

// A jump is adopted when this many reads in a row (the jumped one included)
// agree; a faulty sensor is used again after as many agreeing plausible reads.
inline constexpr int kSensorConfirmReads = 3;

// How often the cycle reads the pressure, seconds. At 1 hPa/s (a fast real
// change) the pressure in use is at most 0.5 hPa old: 0.1 pm at 780 nm. A
// sudden change of the line (a pressure jump of 3 hPa or more moves it by
// kLineJumpCols) reads it again at once.
inline constexpr double kPressureIntervalS = 0.5;

bool plausible(const SensorRule& rule, double value);

// One sensor's reads, judged one by one.
class SensorCheck {
public:
    enum class Verdict {
        use,   // the value may be used (as read, or a jump now confirmed)
        hold,  // a jump awaits the reads that confirm it: readings settling
        fault, // implausible, or a jump the next reads did not confirm
    };
    // What the read changed, for the log (each said once).
    enum class Event {
        none,
        fault_began, // the sensor turned faulty with this read
        fault_ended, // it reads plausibly again
    };

    explicit SensorCheck(const SensorRule& rule) : rule_(&rule) {}

    // One read of the sensor (a reply that held no number is no read: nothing
    // changes).
    Verdict offer(double value);

    const SensorRule& rule() const { return *rule_; }
    bool faulty() const { return faulty_; }
    bool pending() const { return !faulty_ && n_ > 0; }
    // Read again at once: a jump to confirm, or a faulty sensor to watch.
    bool readAgain() const { return faulty_ || n_ > 0; }
    Event event() const { return event_; }
    // The value in use (the last one the verdict let through); none before.
    std::optional<double> value() const { return value_; }
    // The read that began the present fault, and the one before it when the
    // fault is a jump that the next read did not confirm.
    double faultValue() const { return faultValue_; }
    std::optional<double> faultOther() const { return faultOther_; }

private:
    Verdict toFault(double value, std::optional<double> other);

    const SensorRule* rule_;
    std::optional<double> value_;
    double cand_[kSensorConfirmReads] = {};
    int n_ = 0;
    bool faulty_ = false;
    Event event_ = Event::none;
    double faultValue_ = 0.0;
    std::optional<double> faultOther_;
};

} // namespace trust
