// An instrument session on orvemu: the emulator on a free loopback port and a
// state record and driver brought up on it by the program's own start-up
// (startSession), as the program would with "-ip 127.0.0.1 -p <port>".
#pragma once

#include "core/wmv.h"
#include "device/wavemeter.h"
#include "session/session.h"
#include "support/orvemu_process.h"

#include <QStringList>

#include <functional>
#include <string>
#include <vector>

// Scene commands that hold the emulated laser, pressure and temperature still.
const std::vector<std::string>& quietScene();

struct EmuSessionOptions {
    int seed = 1;
    QStringList emulatorArgs;           // extra orvemu options
    std::vector<std::string> scene;     // emulator commands sent before start-up
    std::function<void(Wmv&)> settings; // settings in place of a configuration file
};

class EmuSession {
public:
    explicit EmuSession(const EmuSessionOptions& options);
    EmuSession(const EmuSession&) = delete;
    EmuSession& operator=(const EmuSession&) = delete;

    // The emulator runs and start-up returned 0.
    bool ready() const { return emu.ok() && status == 0; }

    OrvemuProcess emu;
    Wmv w;
    Wavemeter wm{w};
    LockControllers locks;
    int status = -1; // startSession's result; -1 when the emulator did not start
};
