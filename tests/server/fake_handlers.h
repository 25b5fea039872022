#pragma once
// A measurement panel stand-in for the server's tests: records every call and
// does what the panel's handler does to the state record.

#include "core/wmv.h"
#include "server/commands.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class FakeHandlers : public wmserver::ServerHandlers {
public:
    explicit FakeHandlers(Wmv& wmv) : wmv_(wmv) {}

    void StartStop() override {
        calls.push_back("StartStop");
        wmv_.acquire = !wmv_.acquire;
    }
    void WmProfile() override {
        calls.push_back("WmProfile");
        if (onProfile) onProfile();
    }
    bool exposureChanged(const std::string& text) override {
        calls.push_back("exposureChanged:" + text);
        if (failExposure) throw std::runtime_error("link down");
        return exposureTaken;
    }
    void autoExposeChanged(int state) override {
        calls.push_back("autoExposeChanged:" + std::to_string(state));
        wmv_.autoshutter = state != 0;
    }
    void TwodModeChanged(int state) override {
        calls.push_back("TwodModeChanged:" + std::to_string(state));
        wmv_.Fit2d = state != 0;
    }
    void deDriftModeChanged(int state) override {
        calls.push_back("deDriftModeChanged:" + std::to_string(state));
        wmv_.FitRef = state != 0;
    }
    void fastModeChanged(int state) override {
        calls.push_back("fastModeChanged:" + std::to_string(state));
        wmserver::setFastMode(wmv_, state != 0);
    }
    double now() const override { return clock; }

    std::vector<std::string> calls;
    std::function<void()> onProfile; // what the measurement step does
    bool failExposure = false;       // the handler throws
    bool exposureTaken = true;       // what the handler answers
    double clock = 0.0;              // wall-clock seconds the server reads

private:
    Wmv& wmv_;
};
