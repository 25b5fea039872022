/*
 * Scene commands reach the emulator before startSession runs, so start-up already sees the values
 * they set.
 */
#include "support/emu_session.h"

const std::vector<std::string>& quietScene() {
    static const std::vector<std::string> scene{"emu,wander,0", "emu,laserdrift,0",
                                                "emu,pwander,0"};
    return scene;
}

EmuSession::EmuSession(const EmuSessionOptions& options) : emu(options.seed, options.emulatorArgs) {
    if (!emu.ok()) return;
    for (const auto& c : options.scene)
        emu.command(c);
    w.ip = "127.0.0.1";
    w.port = emu.port();
    // Applied after the address and port, so a test can undo them, as w.ip.reset() does.
    if (options.settings) options.settings(w);
    status = startSession(w, wm, locks);
}
