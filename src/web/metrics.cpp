/*
 * Renders one snapshot as text that a Prometheus server can scrape. metricsText goes through the
 * snapshot in a fixed order and writes into a local Exposition, which collects the lines in a
 * stream, each family's header before its samples. Identity strings from the snapshot pass through
 * labelValue, numbers through sampleValue. Families without a current value are skipped whole,
 * header included, while the state and sensor fault families are written every time, so that the
 * reason for a gap can be read from the same scrape.
 */
#include "web/metrics.h"

#include "publish/readingjson.h"

#include <sstream>

namespace web {

namespace {

// A label value with backslash, quote and line feed escaped.
std::string labelValue(const std::string& v) {
    // Escaping keeps a quote from ending the label early (a"b becomes a\"b) and a line feed from
    // splitting the sample's line.
    std::string out;
    for (const char c : v) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Round-trip text of a sample value; Prometheus' own names for the
// non-finite ones.
std::string sampleValue(double v) {
    // NaN is the one value unequal to itself. The three non-finite cases return first, so
    // jsonNumber is given finite numbers only.
    if (v != v) return "NaN";
    if (v == 1.0 / 0.0) return "+Inf";
    if (v == -1.0 / 0.0) return "-Inf";
    return publish::jsonNumber(v);
}

class Exposition {
public:
    // Call once per family and before its samples: the format allows a single HELP and a single
    // TYPE line per name.
    void family(const char* name, const char* type, const char* help) {
        out_ << "# HELP " << name << ' ' << help << '\n'
             << "# TYPE " << name << ' ' << type << '\n';
    }
    // labels arrives ready formatted, such as sensor="pressure", and is not escaped here; when it
    // is empty the braces are left out.
    void sample(const char* name, double v, const std::string& labels = "") {
        out_ << name;
        if (!labels.empty()) out_ << '{' << labels << '}';
        out_ << ' ' << sampleValue(v) << '\n';
    }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
};

} // namespace

std::string metricsText(const Snapshot& s, double now) {
    Exposition e;
    const bool good = s.state.good();
    e.family("vekwave_info", "gauge", "Instrument and program identity.");
    e.sample("vekwave_info", 1.0,
             "serial=\"" + labelValue(s.serial) + "\",firmware=\"" + labelValue(s.firmware) +
                 "\",version=\"" + labelValue(s.version_) + "\"");
    e.family("vekwave_reading_good", "gauge",
             "1 while the reading is good, 0 while it is not (see vekwave_reading_state).");
    e.sample("vekwave_reading_good", good ? 1.0 : 0.0);
    e.family("vekwave_reading_state", "gauge", "1 for the reading's present state, by reason.");
    // Writes a sample for every reason, 1 for the present one and 0 for the others, so a change of
    // state shows as one series falling and another rising instead of series coming and going.
    for (int i = 0; i < kReasonCount; ++i) {
        const auto r = static_cast<ReadingReason>(i);
        const std::string token = r == ReadingReason::good ? "good" : reasonToken(r);
        e.sample("vekwave_reading_state", s.state.reason == r ? 1.0 : 0.0,
                 "state=\"" + token + "\"");
    }
    // Without a positive time there is no age to give. Taking now from the caller lets the age
    // grow even while no new snapshot is made.
    if (s.readingTime > 0.0) {
        e.family("vekwave_reading_age_seconds", "gauge",
                 "Seconds since the last good measurement.");
        e.sample("vekwave_reading_age_seconds", now - s.readingTime);
    }
    e.family("vekwave_measurements_total", "counter", "Good measurements since the start.");
    e.sample("vekwave_measurements_total", static_cast<double>(s.measurements));
    e.family("vekwave_bad_readings_total", "counter",
             "Display steps whose reading was not good, by reason.");
    // The index is the reason's enumerator value, the same one onReading counts under; value 0 is
    // left out.
    for (int i = 1; i < kReasonCount; ++i)
        e.sample("vekwave_bad_readings_total", static_cast<double>(s.bad[i]),
                 std::string("reason=\"") + reasonToken(static_cast<ReadingReason>(i)) + "\"");
    // Recording: 1 while lines reach the record file, 0 while it cannot be
    // opened or written (the lines lost meanwhile counted); absent when no
    // record file is asked for.
    if (s.recording) {
        e.family("vekwave_recording", "gauge",
                 "1 while the record file is written, 0 while it cannot be.");
        e.sample("vekwave_recording", s.recording->writing ? 1.0 : 0.0);
        e.family("vekwave_record_lines_not_written_total", "counter",
                 "Record lines that could not be written since the start.");
        e.sample("vekwave_record_lines_not_written_total",
                 static_cast<double>(s.recording->linesNotWritten));
    }
    e.family("vekwave_measurement_rate_hertz", "gauge", "Good measurements per second.");
    e.sample("vekwave_measurement_rate_hertz", s.measurementRateHz);
    e.family("vekwave_exposure_seconds", "gauge", "Sensor exposure.");
    // Milliseconds to seconds: 20 ms is written as 0.02.
    e.sample("vekwave_exposure_seconds", s.exposureMs * 1e-3);
    // The instrument's housekeeping is its last word: while it is not
    // answering, that word is old, so it is left out like the values.
    // A faulty sensor's value is left out too (its last plausible one is not
    // what it reads now).
    if (s.state.reason != ReadingReason::link_lost) {
        if (!s.temperatureFault) {
            e.family("vekwave_temperature_celsius", "gauge", "Instrument temperature.");
            e.sample("vekwave_temperature_celsius", s.temperatureC);
        }
        if (!s.pressureFault) {
            e.family("vekwave_pressure_pascals", "gauge", "Air pressure inside the instrument.");
            // One hectopascal is 100 Pa, so 1013.25 hPa becomes 101325.
            e.sample("vekwave_pressure_pascals", s.pressureHpa * 100.0);
        }
    }
    e.family("vekwave_sensor_fault", "gauge",
             "1 while the instrument's sensor reads implausibly (readings not good: "
             "sensor_fault), by sensor.");
    e.sample("vekwave_sensor_fault", s.temperatureFault ? 1.0 : 0.0, "sensor=\"temperature\"");
    e.sample("vekwave_sensor_fault", s.pressureFault ? 1.0 : 0.0, "sensor=\"pressure\"");
    // The snapshot holds 0.0 where a reading has no value; this test keeps such zeros from being
    // exported as measurements.
    if (good) {
        e.family("vekwave_wavelength_vacuum_meters", "gauge", "Vacuum wavelength of the laser.");
        // Nanometres to metres: 632.8 nm gives 6.328e-7. Width and uncertainty are in picometres,
        // hence the 1e-12 below.
        e.sample("vekwave_wavelength_vacuum_meters", s.nmVac * 1e-9);
        e.family("vekwave_frequency_hertz", "gauge", "Frequency of the laser.");
        e.sample("vekwave_frequency_hertz", s.thz * 1e12);
        e.family("vekwave_linewidth_meters", "gauge", "RMS width of the line (vacuum scale).");
        e.sample("vekwave_linewidth_meters", s.widthPm * 1e-12);
        e.family("vekwave_uncertainty_meters", "gauge",
                 "Uncertainty of the line centre (vacuum scale).");
        e.sample("vekwave_uncertainty_meters", s.uncertaintyPm * 1e-12);
    }
    return e.text();
}

} // namespace web
