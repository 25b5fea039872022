#pragma once
// A measurement panel stand-in for the server's tests: records every call,
// does what the panel's handler does to the state record, and has a bus of
// its own on which a measurement step publishes the state record's reading,
// as the cycle does.

#include "core/wmv.h"
#include "core/wmvreading.h"
#include "measure/readingbus.h"
#include "server/commands.h"

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

class FakeHandlers : public wmserver::ServerHandlers {
public:
    explicit FakeHandlers(Wmv& wmv) : wmv_(wmv) {}

    void StartStop() override {
        record("StartStop");
        wmv_.acquire = !wmv_.acquire;
        readings.setAcquiring(wmv_.acquire);
    }
    // A step: what onProfile does to the state record, then its reading.
    void WmProfile() override {
        record("WmProfile");
        if (onProfile) onProfile();
        publish();
    }
    bool exposureChanged(const std::string& text) override {
        record("exposureChanged:" + text);
        if (failExposure) throw std::runtime_error("link down");
        return exposureTaken;
    }
    void autoExposeChanged(int state) override {
        record("autoExposeChanged:" + std::to_string(state));
        wmv_.autoshutter = state != 0;
    }
    void TwodModeChanged(int state) override {
        record("TwodModeChanged:" + std::to_string(state));
        wmv_.Fit2d = state != 0;
    }
    void deDriftModeChanged(int state) override {
        record("deDriftModeChanged:" + std::to_string(state));
        wmv_.FitRef = state != 0;
    }
    void fastModeChanged(int state) override {
        record("fastModeChanged:" + std::to_string(state));
        wmserver::setFastMode(wmv_, state != 0);
    }
    const ReadingBus* bus() const override { return &readings; }

    // The state record's reading as it stands, published (and its row).
    // A step's reading (a display step's unless display is false).
    void publish(bool display = true) {
        readings.setAcquiring(wmv_.acquire);
        Reading r = makeReading(wmv_);
        r.display = display;
        readings.publish(r);
        if (!wmv_.y.empty()) {
            auto s = std::make_shared<Spectrum>();
            s->x = wmv_.x;
            s->y = wmv_.y;
            readings.publishSpectrum(std::move(s));
        }
    }
    // The calls so far (any thread).
    std::vector<std::string> callList() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls;
    }

    ReadingBus readings;             // the measurement's bus
    std::vector<std::string> calls;  // read through callList while a server runs
    std::function<void()> onProfile; // what the measurement step does
    bool failExposure = false;       // the handler throws
    bool exposureTaken = true;       // what the handler answers

private:
    void record(std::string call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    Wmv& wmv_;
};
