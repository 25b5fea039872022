// The "USB" link: a pseudo-terminal in raw mode, reachable through a symbolic
// link, carrying the same command protocol at 1 Mbaud (10 us a byte).
#pragma once

#include "session.h"

#include <QSocketNotifier>

#include <memory>
#include <string>

namespace orvemu {

class PtyLink : public QObject {
    Q_OBJECT
public:
    PtyLink(Instrument& inst, bool realTiming, QObject* parent = nullptr);
    ~PtyLink() override;
    // Creates the pseudo-terminal and the link at path; false with errorString() set.
    bool open(const std::string& path);
    std::string errorString() const { return error_; }
    std::string deviceName() const { return device_; }

private:
    void readMaster();
    void writeMaster();
    void reopenSlave();

    Instrument& inst_;
    bool realTiming_;
    int master_ = -1;
    int slave_ = -1; // kept open so the master never sees a hang-up
    std::string link_, device_, error_;
    QByteArray outbuf_;
    std::unique_ptr<QSocketNotifier> readNote_, writeNote_;
    Session* session_ = nullptr;
};

} // namespace orvemu
