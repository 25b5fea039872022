// Start-up refusals and the command-line row, running the built vekwave
// against orvemu.
#include "support/free_port.h"
#include "support/orvemu_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <optional>
#include <sys/types.h>

namespace {

// Static storage, because QCoreApplication goes on referring to argc and argv after its
// constructor returns.
int argc0 = 1;
char arg0[] = "startup_test";
char* argv0[] = {arg0, nullptr};

// What a finished run left behind. A status of -1 means that there was no normal exit, which no
// expected status can be confused with.
struct Outcome {
    int status = -1;
    bool finished = false;
    std::string out;
};

// Runs the real program as a child process in a temporary folder and collects its exit status and
// console text. run waits for the end; tests of a program that stays up call start and end the
// process themselves.
class Startup : public ::testing::Test {
protected:
    // Needed where a variable has to be absent, since adding to the inherited set cannot take one
    // away.
    std::optional<QProcessEnvironment> extraEnv_; // replaces the inherited environment
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) new QCoreApplication(argc0, argv0);
    }

    // The process comes in by reference because a QProcess cannot be copied and because
    // ASSERT_TRUE works only in a function returning void.
    void start(QProcess& p, const QStringList& args, bool display = true) {
        QProcessEnvironment env = extraEnv_ ? *extraEnv_ : QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Comes after the insertion above, so that the offscreen platform is removed too and Qt is
        // left with no display to use.
        if (!display) // a terminal without any display
            for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
                env.remove(name);
        // Home, configuration and working folder are all the test's own, so a user's settings
        // cannot change the outcome and the default.cfg from writeConfig is the one in reach.
        env.insert("HOME", dir_.path());
        env.insert("XDG_CONFIG_HOME", dir_.path());
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir_.path());
        // Error output joins standard output, so one string holds the messages in whichever
        // channel they were written.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QString(VEK_BIN_DIR) + "/vekwave", args);
        ASSERT_TRUE(p.waitForStarted(10000));
    }

    // Runs vekwave to its end (at most 60 s).
    Outcome run(const QStringList& args, bool display = true) {
        QProcess p;
        start(p, args, display);
        Outcome r;
        r.finished = p.waitForFinished(60000);
        // A program that hangs is killed and leaves finished false, which the tests assert on
        // before they look at the status.
        if (!r.finished) {
            p.kill();
            p.waitForFinished(5000);
        }
        r.out = p.readAll().toStdString();
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return r;
    }

    // Must be called before the program is started; the file is flushed and closed when f goes out
    // of scope here.
    void writeConfig(const std::string& text) {
        QFile f(dir_.filePath("default.cfg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(text));
    }

    static QStringList at(int port) { return {"-ip", "127.0.0.1", "-p", QString::number(port)}; }

    QTemporaryDir dir_;
};

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

} // namespace

TEST_F(Startup, OldFirmwareIsRefused) {
    OrvemuProcess emu(71, {"--firmware", "0.2.5"});
    ASSERT_TRUE(emu.ok());
    const Outcome r = run(at(emu.port()));
    ASSERT_TRUE(r.finished) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "\nDevice firmware version 0.2.5; must be updated.  Should be "
                                "version 0.2.6 or later.\n"))
        << r.out;
}

TEST_F(Startup, FailedTemperatureSensorIsRefused) {
    OrvemuProcess emu(72);
    ASSERT_TRUE(emu.ok());
    // The fault is set in the emulator before the program connects, so that start-up already meets
    // it.
    ASSERT_EQ(emu.command("emu,sensorfail,1"), "OK");
    const Outcome r = run(at(emu.port()));
    ASSERT_TRUE(r.finished) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "\n\nSensor failure on wavemeter; unable to continue\n\n"))
        << r.out;
}

TEST_F(Startup, NoInstrumentFallsBackToTheConfiguredSerialPort) {
    const int port = freePort(); // nobody listens there
    const Outcome r = run(at(port));
    ASSERT_TRUE(r.finished) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "Failed to connect to 127.0.0.1 " + std::to_string(port))) << r.out;
    // The default serial port is tried without a search.
    EXPECT_FALSE(contains(r.out, "Searching for wavemeter on USB")) << r.out;
    // No default.cfg is written in this test, so COM15 is the built-in choice.
    EXPECT_TRUE(contains(r.out, "COM15")) << r.out;
    EXPECT_TRUE(contains(r.out, "Failed to connect via USB")) << r.out;
    // The failure names the port it could not open.
    EXPECT_TRUE(contains(r.out, "serial port \"COM15\": ")) << r.out;
}

TEST_F(Startup, NoInstrumentAndNoSerialPortEnds) {
    // With usb_port 0 there is no fixed port to try, so the program searches USB and gives up when
    // that finds nothing.
    writeConfig("[comms]\nusb_port = 0\n");
    const int port = freePort(); // nobody listens there
    const Outcome r = run(at(port));
    ASSERT_TRUE(r.finished) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "Failed to connect to 127.0.0.1 " + std::to_string(port))) << r.out;
    EXPECT_TRUE(contains(r.out, "Searching for wavemeter on USB\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Unable to connect; terminating\n")) << r.out;
}

// Without an address start-up shows the finder, whose search reaches only the
// loopback addresses the suite names; without them it refuses to search.
// (Nothing answers there, so the finder waits for the user; the test ends it.)
TEST_F(Startup, NoAddressAtAllEnds) {
    for (const bool guarded : {true, false}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_LOGGING_RULES", "vekui.debug=true");
        if (guarded)
            env.insert("VEKWAVE_DISCOVERY_ADDRESSES", "127.0.0.2,127.0.0.3");
        else
            env.remove("VEKWAVE_DISCOVERY_ADDRESSES");
        extraEnv_ = env;
        start(p, {});
        const std::string want =
            guarded ? "Testing addresses in 127.0.0.*" : "refused in a test run";
        std::string out;
        // Output may arrive in pieces, so it is gathered until the wanted text is complete. At
        // most 300 waits of 100 ms, about 30 s, when nothing comes.
        for (int i = 0; i < 300 && !contains(out, want); ++i) {
            p.waitForReadyRead(100);
            out += p.readAll().toStdString();
        }
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        // The finder would wait for a user for ever, so it is asked to end and is killed if it has
        // not done so within 10 s.
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(5000);
        }
        // Picks up what was written between the last read and the end, which the checks below may
        // need.
        out += p.readAll().toStdString();
        EXPECT_TRUE(contains(out, want)) << out;
        if (guarded) {
            EXPECT_TRUE(contains(out, "Broadcasting for devices from 127.0.0.1\n")) << out;
        } else {
            EXPECT_FALSE(contains(out, "Broadcasting for devices")) << out;
        }
        EXPECT_FALSE(contains(out, "Unable to connect; terminating")) << out;
    }
    extraEnv_.reset();
}

TEST_F(Startup, BadCommandLineIsStatusTwo) {
    const Outcome r = run({"-zz"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.status, 2) << r.out;
}

TEST_F(Startup, HelpAndBadCommandLineNeedNoDisplay) {
    const Outcome help = run({"-h"}, false);
    ASSERT_TRUE(help.finished) << help.out;
    EXPECT_EQ(help.status, 0) << help.out;
    // Searching backwards from position 0 can match only at the start, so this means that the
    // output begins with the usage line.
    EXPECT_EQ(help.out.rfind("usage: vekwave [-h]", 0), 0u) << help.out;
    EXPECT_TRUE(contains(help.out, "Vekonis Wavemeter v1.5.5")) << help.out;
    const Outcome bad = run({"-p", "abc"}, false);
    ASSERT_TRUE(bad.finished) << bad.out;
    EXPECT_EQ(bad.status, 2) << bad.out;
    EXPECT_TRUE(contains(bad.out, "vekwave: error: argument -p: invalid int value: 'abc'"))
        << bad.out;
}

TEST_F(Startup, NoDisplaySaysSoInOneLine) {
    const Outcome r = run(at(freePort()), false);
    ASSERT_TRUE(r.finished) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
    // Compares the whole output, so any further line, such as a connection attempt, would fail the
    // test.
    EXPECT_EQ(r.out, "vekwave: no display available (set QT_QPA_PLATFORM=offscreen to run "
                     "without one)\n");
}

TEST_F(Startup, OutOfRangeSettingsAreStatusTwo) {
    // Each value lies outside its option's range; -p 70000, for one, is above 65535, the highest
    // TCP port.
    for (const QStringList& args : {QStringList{"-t", "0"}, QStringList{"-p", "70000"},
                                    QStringList{"-ps", "65536"}, QStringList{"-r", "5000"}}) {
        const Outcome r = run(args);
        ASSERT_TRUE(r.finished) << r.out;
        EXPECT_EQ(r.status, 2) << args.join(' ').toStdString() << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, "out of range")) << r.out;
    }
    writeConfig("[display]\nzoom = 50\n");
    // The port is free and nobody answers on it, but the bad zoom value must end the program
    // before it tries to connect.
    const Outcome r = run(at(freePort()));
    ASSERT_TRUE(r.finished) << r.out;
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(contains(r.out, "key zoom: value \"50\" is not 1, 10 or 25")) << r.out;
    EXPECT_FALSE(contains(r.out, "Attempting to connect")) << r.out;
}

// A stored parameter the readings depend on that is "nan" ends start-up with
// the fatal message naming it (a short qcal: device_driver_test, as the
// emulator pads a stored scale to four coefficients).
TEST_F(Startup, UnusableStoredParametersAreRefused) {
    const struct {
        const char* set;
        const char* named;
    } cases[] = {{"set,ctemp,nan", "ctemp"}, {"set,grating,nan", "grating"}};
    for (const auto& c : cases) {
        // A new emulator for each case, so that the "nan" stored by the first does not carry over
        // into the second.
        OrvemuProcess emu(74);
        ASSERT_TRUE(emu.ok());
        emu.command(c.set);
        const Outcome r = run(at(emu.port()));
        ASSERT_TRUE(r.finished) << r.out;
        EXPECT_EQ(r.status, 1) << c.set << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, "Fatal error: unable to load device parameters\n")) << r.out;
        EXPECT_TRUE(contains(r.out, std::string("Stored parameter ") + c.named)) << r.out;
    }
}

TEST_F(Startup, CommandLineRowOverridesTheStoredRow) {
    // Row 0 stands for no -r option at all: the stored row 1000 must then remain in force. With
    // 1200 the option must win.
    for (const int row : {0, 1200}) {
        OrvemuProcess emu(73);
        ASSERT_TRUE(emu.ok());
        QStringList args = at(emu.port());
        if (row) args << "-r" << QString::number(row);
        QProcess p;
        start(p, args);
        // A failed ASSERT leaves the test early, so the clean-up sits in a destructor. It is
        // declared after p and emu and therefore runs first, while both still exist.
        struct Stop { // ends the application whatever the test's outcome
            QProcess& p;
            ~Stop() {
                // A process that has ended has id 0, and kill with id 0 would signal the test's
                // own process group.
                if (p.state() == QProcess::NotRunning) return;
                ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
                if (!p.waitForFinished(10000)) {
                    p.kill();
                    p.waitForFinished(5000);
                }
            }
        } stop{p};
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits for the last words of the line, so that the full text asserted below has arrived.
        // It also stops if the program ends or 60 s have passed.
        while (!contains(out, "difference 22.7nm") && p.state() == QProcess::Running &&
               std::chrono::steady_clock::now() < deadline) {
            p.waitForReadyRead(200);
            out += p.readAll().toStdString();
        }
        ASSERT_TRUE(contains(out, "Wavelength range 769.6 to 792.3nm, difference 22.7nm")) << out;
        EXPECT_TRUE(contains(out, "Device firmware version")) << out;
        // The instrument's field of view now starts at the row in force.
        const QStringList vars =
            QString::fromStdString(emu.command("cam,vars")).split(' ', Qt::SkipEmptyParts);
        ASSERT_GE(vars.size(), 1);
        EXPECT_EQ(vars[0].toInt(), row ? row : 1000) << out;
    }
}
