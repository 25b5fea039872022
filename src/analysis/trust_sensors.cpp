#include "analysis/trust_sensors.h"

#include <cmath>

namespace trust {

bool plausible(const SensorRule& rule, double value) {
    return std::isfinite(value) && value >= rule.lo && value <= rule.hi;
}

SensorCheck::Verdict SensorCheck::toFault(double value, std::optional<double> other) {
    n_ = 0;
    if (!faulty_) {
        faulty_ = true;
        event_ = Event::fault_began;
        faultValue_ = value;
        faultOther_ = other;
    }
    return Verdict::fault;
}

SensorCheck::Verdict SensorCheck::offer(double value) {
    event_ = Event::none;
    if (!plausible(*rule_, value)) return toFault(value, std::nullopt);
    if (n_ > 0 && std::fabs(value - cand_[n_ - 1]) > rule_->agree) {
        // The reads after a jump say something else again: the sensor (or its
        // line) is not to be believed. A faulty sensor starts its count again.
        if (!faulty_) return toFault(value, cand_[n_ - 1]);
        n_ = 0;
    }
    if (faulty_ || (n_ == 0 && value_ && std::fabs(value - *value_) > rule_->jump) || n_ > 0) {
        cand_[n_++] = value;
        if (n_ < kSensorConfirmReads) return faulty_ ? Verdict::fault : Verdict::hold;
        n_ = 0;
        if (faulty_) {
            faulty_ = false;
            event_ = Event::fault_ended;
        }
    }
    value_ = value;
    return Verdict::use;
}

} // namespace trust
