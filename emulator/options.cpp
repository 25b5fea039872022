/*
 * Turns the command line into an Options value and supplies the help text. Every option is
 * declared first with its default as text, so defaults pass through the same parsing and range
 * checks as values given by the user. The values are then checked in turn, and the first bad one
 * sets the error message and returns nothing. The scene, seed and firmware settings go into the
 * nested instrument configuration, the rest is for the links and main().
 */
#include "options.h"

#include "textutil.h"

#include <QCommandLineParser>

#include <chrono>

namespace orvemu {

// The list mirrors the branches of Instrument::emuCommand(), so a command added there needs a line
// here. The adjacent literals join into one string, which parseOptions() appends to the program
// description shown by --help.
const char* controlCommandHelp() {
    return "Emulator control commands (any connection; each answers \"OK\" unless said):\n"
           "  emu,wavelength,NM     laser vacuum wavelength\n"
           "  emu,power,F           laser peak, fraction of full scale at 1 ms, gain x1\n"
           "  emu,refpower,F        reference laser peak, same unit\n"
           "  emu,temp,C            instrument temperature (centre of its wander)\n"
           "  emu,pressure,HPA      instrument pressure (centre of its wander)\n"
           "  emu,wander,C          temperature wander amplitude (0: steady)\n"
           "  emu,pwander,HPA       pressure wander amplitude (0: steady)\n"
           "  emu,laserdrift,PM     slow laser drift amplitude (0: none)\n"
           "  emu,tuning,NM_PER_V   laser tuning by the analogue output\n"
           "  emu,drift,COLS_PER_K  common thermal shift of both spots while ntco is not stored\n"
           "  emu,row,R             row of the laser spot's centre\n"
           "  emu,shift,COLS        shift the whole spectrum, both spots\n"
           "  emu,truth             answers: vacuum wavelength, spot column, spot row,\n"
           "                        temperature, pressure\n"
           "  emu,dac               answers the analogue output in V\n"
           "  emu,pid               answers the own lock: running (1/0), setpoint, gain,\n"
           "                        kp, ki, kd, vmin, vzero, vmax\n"
           "  emu,drop              close every network connection (the port keeps listening)\n"
           "  emu,stall,N           leave the next N commands unanswered\n"
           "  emu,short             send the next binary reply with only half its bytes\n"
           "  emu,late,MS           hold the next reply back MS milliseconds\n"
           "  emu,garble            send the next text reply as random bytes of the same length\n"
           "  emu,sensorfail,0|1    temperature sensors report -300 C (1) or work (0)\n";
}

std::optional<Options> parseOptions(const QStringList& args, std::string& error) {
    QCommandLineParser p;
    p.setApplicationDescription(
        QString("Emulator of the ORV wavemeter's firmware: serves its command protocol over TCP "
                "and, optionally, a pseudo-terminal.\n\n") +
        controlCommandHelp());
    p.addHelpOption();
    // The default is the loopback address, so other machines can connect only when another address
    // is given.
    const QCommandLineOption host("host", "Address to listen on.", "ADDR", "127.0.0.1");
    const QCommandLineOption port("port", "TCP port; 0 picks a free port.", "N", "7802");
    const QCommandLineOption printPort("print-port", "Print the bound port as the first line.");
    const QCommandLineOption pty("pty", "Also serve on a pseudo-terminal linked at PATH.", "PATH");
    // The default serial has 2 as its second character, which makes the instrument revision 2 and
    // so gives it a reference spot.
    const QCommandLineOption serial("serial", "Serial number.", "TEXT", "W2001101140601");
    // Repeats the default member values of Firmware; since this text is always parsed and stored,
    // it is the one that takes effect.
    const QCommandLineOption firmware("firmware", "Firmware version.", "X.Y.Z", "0.5.6");
    const QCommandLineOption wavelength("wavelength", "Laser vacuum wavelength, nm.", "NM",
                                        "780.241209");
    const QCommandLineOption power("power", "Laser peak, fraction of full scale at 1 ms.", "F",
                                   "0.5");
    const QCommandLineOption miscal("miscal", "True dispersion off the stored one by PM pm.", "PM",
                                    "0");
    // This option has no default value, because its absence is what selects the time-based seed
    // further down.
    const QCommandLineOption seed("seed", "Noise seed (default: from the time).", "N");
    const QCommandLineOption timing("timing",
                                    "real: wait for exposures and transfers; none: "
                                    "answer at once.",
                                    "real|none", "real");
    const QCommandLineOption eeprom("eeprom", "Keep the stored parameters in FILE.", "FILE");
    const QCommandLineOption pks("pks",
                                 "Be the PKS reference wavemeter: the device library's line "
                                 "protocol (info, version, DEVNAME, MEAS,WL,<unit>).");
    const QCommandLineOption discovery(
        "discovery", "Answer discovery datagrams on the UDP port of --host, and the device "
                     "library's info and DEVNAME commands.");
    const QCommandLineOption discoveryPort("discovery-port", "UDP port of the discovery answer.",
                                           "N", "7802");
    p.addOptions({host, port, printPort, pty, serial, firmware, wavelength, power, miscal, seed,
                  timing, eeprom, pks, discovery, discoveryPort});
    // Qt handles --help and unknown options here by printing a message and ending the process, so
    // neither comes back through error.
    p.process(args);

    Options o;
    o.host = p.value(host).toStdString();
    bool ok = false;
    // toInt() returns 0 for text that is not a number, and 0 is a valid port here, so only ok
    // tells "abc" from "0".
    o.port = p.value(port).toInt(&ok);
    if (!ok || o.port < 0 || o.port > 65535) {
        error = "bad --port";
        return std::nullopt;
    }
    o.printPort = p.isSet(printPort);
    o.ptyPath = p.value(pty).toStdString();
    // Parsing limits each part to 0-15, which keeps the packed version number unambiguous: 0.5.6
    // gives 5 * 16 + 6 = 86.
    const auto fw = parseFirmware(p.value(firmware).toStdString());
    if (!fw) {
        error = "bad --firmware (X.Y.Z, each 0-15)";
        return std::nullopt;
    }
    o.instrument.firmware = *fw;
    o.instrument.serial = p.value(serial).toStdString();
    // The PKS role drops the first two characters and needs something left, and revision() may
    // look at the third.
    if (o.instrument.serial.size() < 3) {
        error = "bad --serial";
        return std::nullopt;
    }
    const auto wl = parseReal(p.value(wavelength).toStdString());
    const auto pw = parseReal(p.value(power).toStdString());
    const auto mc = parseReal(p.value(miscal).toStdString());
    // Zero wavelength is refused because the frequency and wavenumber conversions divide by it.
    // Zero power is allowed and means no laser light. The miscalibration may have either sign, so
    // it only has to be a number.
    if (!wl || *wl <= 0 || !pw || *pw < 0 || !mc) {
        error = "bad --wavelength, --power or --miscal";
        return std::nullopt;
    }
    o.instrument.scene.vacnm = *wl;
    o.instrument.scene.power = *pw;
    o.instrument.scene.miscalPm = *mc;
    const QString t = p.value(timing);
    // Only these exact lower-case words pass; anything else is refused rather than taken as
    // "none".
    if (t != "real" && t != "none") {
        error = "bad --timing (real or none)";
        return std::nullopt;
    }
    o.realTiming = t == "real";
    // The setting is held in two places, one read by main() and one carried in the instrument
    // configuration; both must agree.
    o.instrument.realTiming = o.realTiming;
    if (p.isSet(seed)) {
        const auto s = parseInt(p.value(seed).toStdString());
        if (!s) {
            error = "bad --seed";
            return std::nullopt;
        }
        // A negative seed is accepted and wraps to a large unsigned value, so it still gives a
        // repeatable noise sequence.
        o.instrument.seed = static_cast<unsigned long long>(*s);
        o.seedGiven = true;
    } else {
        // The tick count differs from run to run, so the noise does too; repeating a run's noise
        // needs --seed.
        o.instrument.seed = static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count());
    }
    // Empty when the option is absent, which the instrument takes as no file: it then neither
    // loads nor saves parameters.
    o.instrument.eepromPath = p.value(eeprom).toStdString();
    // This and --discovery are not exclusive here; main() decides which role goes in front.
    o.pks = p.isSet(pks);
    o.discovery = p.isSet(discovery);
    o.discoveryPort = p.value(discoveryPort).toInt(&ok);
    // Checked even without --discovery, so a bad value stops the start either way. As with --port,
    // ok is needed because failed text also converts to 0.
    if (!ok || o.discoveryPort < 0 || o.discoveryPort > 65535) {
        error = "bad --discovery-port";
        return std::nullopt;
    }
    return o;
}

} // namespace orvemu
