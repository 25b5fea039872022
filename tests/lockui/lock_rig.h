// Test support for the lock: a cycle rig on orvemu whose link also records
// every command sent, with the two controllers set up as start-up sets them
// on the rig's clock, and typing into the dialog's fields as a user types.
#pragma once

#include "../measure/cycle_rig.h"

#include "device/link.h"
#include "device/tcplink.h"
#include "lock/pid.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Enter in a field, whatever it holds.
inline void pressEnter(QLineEdit* e) {
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(e, &enter);
}

// Types text into a field as a user does (the old text selected and typed
// over, key by key) and confirms it with Enter.
inline void typeInto(QLineEdit* e, const QString& text) {
    e->selectAll();
    if (text.isEmpty()) {
        QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QCoreApplication::sendEvent(e, &del);
    }
    for (const QChar ch : text) {
        QKeyEvent key(QEvent::KeyPress, ch.toUpper().unicode(), Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(e, &key);
    }
    pressEnter(e);
}

// The real TCP link, with a record of what went out.
class RecordingLink : public Link {
public:
    explicit RecordingLink(std::unique_ptr<TcpLink> inner) : inner_(std::move(inner)) {}
    bool isUsb() const override { return false; }
    bool isOpen() const override { return inner_->isOpen(); }
    void close() override { inner_->close(); }
    void send(const QByteArray& bytes) override {
        sent.push_back(bytes.toStdString());
        inner_->send(bytes);
    }
    QByteArray recv(int n) override { return inner_->recv(n); }
    QByteArray sendGet(const QByteArray& bytes, int n) override {
        sent.push_back(bytes.toStdString());
        return inner_->sendGet(bytes, n);
    }
    void setTimeout(double s) override { inner_->setTimeout(s); }
    double timeout() const override { return inner_->timeout(); }
    void discardInput() override { inner_->discardInput(); }

    std::vector<std::string> sent;

private:
    std::unique_ptr<TcpLink> inner_;
};

struct LockRig {
    explicit LockRig(int seed, const QStringList& extra = {}) : rig(seed, extra) {
        if (!rig.ready) return;
        auto tcp = std::make_unique<TcpLink>();
        tcp->open("127.0.0.1", rig.emu.port(), 1.0);
        tcp->setTimeout(3.0);
        auto rec = std::make_unique<RecordingLink>(std::move(tcp));
        link = rec.get();
        rig.wm.setLink(std::move(rec));
        pid.setSampleTime(rig.w.pid_interval);
        pid.clear();
        try {
            rig.wm.getpideeprom(pid);
        } catch (const std::exception&) {
        }
        pidorv = pid;
        rig.w.pid = &pid;
        rig.w.pidorv = &pidorv;
        ready = true;
    }

    // The instrument's own lock as "emu,pid" reports it.
    struct DevicePid {
        bool running = false;
        double setpoint = 0, gain = 0, kp = 0, ki = 0, kd = 0, vmin = 0, vzero = 0, vmax = 0;
    };
    DevicePid devicePid() {
        DevicePid d;
        const QStringList f =
            QString::fromStdString(rig.emu.command("emu,pid")).split(' ', Qt::SkipEmptyParts);
        if (f.size() < 9) return d;
        d.running = f[0] == "1";
        double* v[] = {&d.setpoint, &d.gain, &d.kp, &d.ki, &d.kd, &d.vmin, &d.vzero, &d.vmax};
        for (int i = 0; i < 8; ++i)
            *v[i] = f[i + 1].toDouble();
        return d;
    }
    double dacVolts() { return QString::fromStdString(rig.emu.command("emu,dac")).toDouble(); }

    CycleRig rig;
    // The controllers' clock: the cycle's virtual clock (rig.t) unless a test
    // sets another (a real-time test sets PID::steadySeconds).
    std::function<double()> lockClock;
    PID pid{0.2,  0.0, 0.0,   0.0,
            1.25, 2.5, 100.0, [this] { return lockClock ? lockClock() : rig.t; }};
    PID pidorv;
    RecordingLink* link = nullptr;
    bool ready = false;
};
