// One link's conversation with the shared instrument: framing of the incoming
// bytes, execution, and the timed queue of outgoing replies ("ufl" empties it).
#pragma once

#include "framing.h"
#include "instrument.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>

namespace orvemu {

struct LinkTiming {
    bool real = false;       // wait for exposures and the link's transfer time
    double bytesPerMs = 0.0; // 0: as fast as the transport goes; 100: 1 Mbaud serial
};

class Session : public QObject {
    Q_OBJECT
public:
    using Writer = std::function<void(const QByteArray&)>;
    using Discarder = std::function<void()>;

    Session(Instrument& inst, LinkTiming timing, Writer write, Discarder discard,
            QObject* parent = nullptr);

    void receive(const QByteArray& bytes);

signals:
    void dropAllRequested();

private:
    struct Out {
        double readyAt; // ms on clock_
        QByteArray bytes;
    };
    void run(const std::string& command);
    void schedule();
    void sendDue();

    Instrument& inst_;
    LinkTiming timing_;
    Writer write_;
    Discarder discard_;
    LineFramer framer_;
    std::deque<Out> out_;
    QTimer sendTimer_;
    QTimer partialTimer_;
    QElapsedTimer clock_;
};

} // namespace orvemu
