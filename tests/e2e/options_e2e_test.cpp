// Start-up options end to end, vekwave as a child process: the window
// records with --record FILE (Record ticked, acquisition started) as the
// headless service does; in the window a record file that cannot be opened is
// refused with the system's reason before the instrument is connected (the
// headless service keeps trying it instead: headless_e2e_test); an exposure limit
// beyond the instrument's (-m 1e12) is a malformed command line (status 2).
#include "support/free_port.h"
#include "support/orvemu_process.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::string fileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return cond();
}

// vekwave with its own HOME and settings in dir; offscreen for the window.
struct Program {
    QTemporaryDir tmp;
    QString dir = tmp.path();
    QProcess p;
    void start(const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", dir);
        env.insert("XDG_CONFIG_HOME", dir + "/config");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir);
        p.setStandardOutputFile(dir + "/vekwave.out");
        p.setStandardErrorFile(dir + "/vekwave.err");
        p.setProgram(QStringLiteral(VEK_BIN_DIR "/vekwave"));
        // A configuration file of comments only: the built-in defaults (a
        // named file that does not exist is refused).
        QFile cfg(dir + "/defaults.cfg");
        if (cfg.open(QIODevice::WriteOnly)) cfg.write("; built-in defaults\n");
        cfg.close();
        p.setArguments(QStringList{"-c", dir + "/defaults.cfg"} + args);
        p.start();
        p.waitForStarted(10000);
    }
    std::string output() const {
        return fileText(dir + "/vekwave.out") + fileText(dir + "/vekwave.err");
    }
    // The exit status, or -1 when it did not end within the time.
    int exitWithin(int ms) {
        if (!p.waitForFinished(ms)) return -1;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    ~Program() {
        if (p.state() != QProcess::NotRunning) {
            p.kill(); // our own child, by its pid
            p.waitForFinished(5000);
        }
    }
};

int dataLines(const std::string& text) {
    int n = 0;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) break; // not yet a whole line
        const std::string line = text.substr(begin, end - begin);
        if (line.rfind("Time\t", 0) != 0 && line.find('\t') != std::string::npos) ++n;
        begin = end + 1;
    }
    return n;
}

TEST(OptionsE2e, TheWindowRecordsWithRecordFile) {
    OrvemuProcess emu(1);
    ASSERT_TRUE(emu.ok());
    Program run;
    const QString record = run.dir + "/window.dat";
    run.start({"-ip", "127.0.0.1", "-p", QString::number(emu.port()), "--record", record});
    ASSERT_TRUE(waitFor([&] { return dataLines(fileText(record)) >= 5; }, 60s))
        << run.output() << fileText(record);
    const std::string text = fileText(record);
    EXPECT_EQ(text.rfind("Time\t", 0), 0u) << text;
    EXPECT_NE(run.output().find("Writing to new file " + record.toStdString()), std::string::npos)
        << run.output();
}

TEST(OptionsE2e, RecordFileThatCannotBeOpenedIsRefusedBeforeConnecting) {
    // Nothing listens on the instrument's port: a program that tried to
    // connect first would say so (and take seconds to give up). The window
    // only: the headless service does not stop for its record file.
    const int nobody = freePort();
    for (const bool headless : {false}) {
        SCOPED_TRACE(headless ? "headless" : "window");
        Program run;
        {
            QFile f(run.dir + "/plainfile");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        const QString record = run.dir + "/plainfile/run.dat";
        QStringList args{"-ip", "127.0.0.1", "-p", QString::number(nobody), "--record", record};
        if (headless) args.prepend("--headless");
        run.start(args);
        EXPECT_EQ(run.exitWithin(20000), 1) << run.output();
        const std::string out = run.output();
        EXPECT_NE(out.find("Failed to open file " + record.toStdString() + ": Not a directory"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("Attempting to connect"), std::string::npos) << out;
    }
}

TEST(OptionsE2e, ExposureLimitBeyondTheInstrumentsIsStatusTwo) {
    for (const char* m : {"1e12", "-1"}) {
        Program run;
        run.start({"-ip", "127.0.0.1", "-p", QString::number(freePort()), "-m", m});
        EXPECT_EQ(run.exitWithin(20000), 2) << m << run.output();
        EXPECT_NE(run.output().find(std::string("argument -m: value '") + m + "' out of range"),
                  std::string::npos)
            << run.output();
    }
}

} // namespace
