// Shared fixture of the measurement widget's tests: a state record, a driver
// on a scripted link that records every command, and the widget itself.
#pragma once

#include "core/wmv.h"
#include "device/errors.h"
#include "device/link.h"
#include "device/wavemeter.h"
#include "measureui/wmwidget.h"

#include <QApplication>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

// Answers like the instrument: "OK\n" to set commands, a pressure reading, and
// a spectrum row with one line at column `lineCol` for the row commands.
class ScriptedLink : public Link {
public:
    explicit ScriptedLink(Wmv& wmv) : wmv_(wmv) {}

    std::vector<std::string>* sent = nullptr; // shared with the test
    double* lineCol = nullptr;
    std::string pressureReply = "1013.25\n";
    bool* silent = nullptr; // when set and true, nothing is answered (a stalled instrument)

    bool isUsb() const override { return false; }
    bool isOpen() const override { return true; }
    void close() override {}
    void send(const QByteArray& bytes) override {
        const std::string cmd = bytes.toStdString();
        if (sent) sent->push_back(cmd);
        if (silent && *silent) {
            pending_.clear();
            return;
        }
        if (cmd == "sfi\n" || cmd == "sse\n")
            pending_ = row();
        else if (cmd.rfind("pressure", 0) == 0)
            pending_ = QByteArray::fromStdString(pressureReply);
        else
            pending_ = "OK\n";
    }
    QByteArray recv(int n) override {
        if (pending_.isEmpty()) throw LinkError(LinkError::Kind::Timeout, "timed out");
        const QByteArray out = pending_.left(n);
        pending_.remove(0, out.size());
        return out;
    }
    QByteArray sendGet(const QByteArray& bytes, int n) override {
        send(bytes);
        return recv(n);
    }
    void setTimeout(double s) override { timeout_ = s; }
    double timeout() const override { return timeout_; }
    void discardInput() override { pending_.clear(); }
    // A fresh connection after a time-out: whatever was owed is gone with the old one.
    void reopen() override { pending_.clear(); }

private:
    QByteArray row() const {
        const int n = wmv_.ncols + 1;
        QByteArray out(2 * n, '\0');
        const double c = lineCol ? *lineCol : 1200.0;
        for (int k = 0; k < n; ++k) {
            const double col = wmv_.colstart + k;
            const int v =
                static_cast<int>(170 + 3000 * std::exp(-0.5 * (col - c) * (col - c) / 4.0));
            out[2 * k] = static_cast<char>(v & 0xff);
            out[2 * k + 1] = static_cast<char>((v >> 8) & 0xff);
        }
        return out;
    }

    Wmv& wmv_;
    QByteArray pending_;
    double timeout_ = 1.0;
};

inline QApplication& testApp() {
    static int argc = 1;
    static char name[] = "measure_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = QApplication::instance()
                                   ? static_cast<QApplication*>(QApplication::instance())
                                   : new QApplication(argc, argv);
    return *app;
}

struct WidgetRig {
    Wmv wmv;
    Wavemeter wm{wmv};
    std::vector<std::string> sent;
    double lineCol = 1200.0;
    bool silent = false; // the instrument answers nothing
    std::unique_ptr<WmWidget> w;

    explicit WidgetRig(bool withPlot = true) {
        testApp();
        auto link = std::make_unique<ScriptedLink>(wmv);
        link->sent = &sent;
        link->lineCol = &lineCol;
        link->silent = &silent;
        wm.setLink(std::move(link));
        wmv.wm = &wm;
        wmv.nairmin1 = 0.000275158;
        w = std::make_unique<WmWidget>(wmv, wm);
        wmv.last_good_time = wmv.looptime; // a measurement has just been made
        wmv.reading_reason = ReadingReason::good;
        if (withPlot) w->createPlot(6.0, 4.0);
    }
    // A new good reading, a millisecond after the last one, as a cycle makes
    // it (780 nm raw when there is no wavelength yet).
    void newReading() {
        if (wmv.wavelength == 0.0) wmv.wavelength = 780.0;
        wmv.reading_reason = ReadingReason::good;
        wmv.looptime = wmv.last_good_time.value_or(wmv.looptime) + 0.001;
        wmv.last_good_time = wmv.looptime;
    }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& s : sent)
            n += s.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
};
