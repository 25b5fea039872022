// The instrument's temperature and pressure, as the measurement cycle reads
// and judges them (the rules: analysis/trust_sensors.h).
#include "measure/cycle.h"

#include "core/wmv.h"
#include "device/wavemeter.h"

#include <cctype>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace {

// The rule sets the decimals and the unit, so a value reads the same in the fault and the recovery
// message.
std::string valueText(const trust::SensorRule& rule, double v) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(rule.decimals) << v << ' ' << rule.unit;
    return s.str();
}

// toupper is undefined for negative values, which a plain char can hold, hence the cast to
// unsigned char first.
std::string capitalised(std::string s) {
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

} // namespace

void MeasureCycle::sensorLog(const trust::SensorCheck& c) {
    const trust::SensorRule& rule = c.rule();
    // A fault has two forms: a value that disagrees with another one read just before it
    // (faultOther holds that one), or a value outside the rule's limits lo to hi.
    if (c.event() == trust::SensorCheck::Event::fault_began) {
        std::ostringstream s;
        s << capitalised(rule.name) << " sensor fault: it read " << valueText(rule, c.faultValue());
        if (const auto other = c.faultOther())
            s << " just after " << valueText(rule, *other) << ", and the two disagree";
        else
            s << ", outside the plausible " << valueText(rule, rule.lo) << " to "
              << valueText(rule, rule.hi);
        s << "; readings are not good until it reads plausibly again";
        std::cerr << s.str() << std::endl;
    } else if (c.event() == trust::SensorCheck::Event::fault_ended && c.value()) {
        std::cout << capitalised(rule.name)
                  << " sensor plausible again: " << valueText(rule, *c.value()) << std::endl;
    }
}

// True means the caller may use the number. The fault flag is updated whatever the verdict, but an
// empty reply leaves both the check and the flag as they were.
bool MeasureCycle::takeTemperature(std::optional<double> t) {
    if (!t) return false; // no number in the reply: nothing read
    const auto verdict = trust_.temp.offer(*t);
    sensorLog(trust_.temp);
    wmv_.temp_fault = trust_.temp.faulty();
    return verdict == trust::SensorCheck::Verdict::use;
}

void MeasureCycle::readPressure() {
    Wmv& v = wmv_;
    // Noted before the read, so a failed read also waits for the next interval unless the check
    // asks to read again.
    trust_.lastPressRead = v.looptime;
    const auto p = wm_.pressure(); // none when the read failed (said there)
    if (!p) return;
    // A value not accepted leaves v.press at the last good one.
    if (trust_.press.offer(*p) == trust::SensorCheck::Verdict::use) v.press = *p;
    sensorLog(trust_.press);
    v.press_fault = trust_.press.faulty();
}

void MeasureCycle::readSensorsWhenDue() {
    Wmv& v = wmv_;
    // A check can ask for another reading before the interval is over, so a doubtful value is
    // settled sooner.
    if (v.looptime - v.timelasttemp > v.t_interval || trust_.temp.readAgain()) WmProfile_TempAvg();
    if (v.looptime - trust_.lastPressRead > trust::kPressureIntervalS || trust_.press.readAgain())
        readPressure();
}

ReadingReason MeasureCycle::sensorsReason() const {
    // A fault in either sensor outranks a pending check in the other.
    if (trust_.temp.faulty() || trust_.press.faulty()) return ReadingReason::sensor_fault;
    if (trust_.temp.pending() || trust_.press.pending()) return ReadingReason::settling;
    return ReadingReason::good;
}
