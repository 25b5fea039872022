// The record file through faults, end to end: the recorder (the program's
// measurement and recording as a child process) against orvemu, both killed
// the hard way. Every line written before a fault is on disk whole and stays
// as it was; a reconnection leaves its stamp line; a link that cannot be
// restored ends the recorder with "Unable to regain connection." and status 1,
// the file closed with nothing cut.
#include "e2e_support.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

QStringList linesOf(const std::string& text) {
    return QString::fromStdString(text).split('\n', Qt::SkipEmptyParts);
}

// orvemu on a port chosen by the test, so that it can be started again there.
// pty: also serve the "USB" link on that path.
std::unique_ptr<OrvemuProcess> startEmulator(int port, const QString& pty = {}) {
    QStringList extra{"--port", QString::number(port)};
    if (!pty.isEmpty()) extra << "--pty" << pty;
    auto p = std::make_unique<OrvemuProcess>(5, extra);
    if (!p->ok()) return nullptr;
    return p;
}

void hardKill(OrvemuProcess& p) {
    p.kill();
}

void hardKill(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
    p.waitForFinished(5000);
}

struct Recorder {
    QTemporaryDir dir;
    QString path = dir.filePath("run.dat");
    QProcess proc;
    explicit Recorder(int port) : Recorder(QString::number(port)) {}
    explicit Recorder(const QString& link) {
        proc.setProgram(QStringLiteral(VEK_BIN_DIR "/recorder"));
        proc.setArguments({link, path, "0.1"});
        proc.setStandardErrorFile(dir.filePath("recorder.err"));
        proc.setStandardOutputFile(dir.filePath("recorder.out"));
        proc.start();
        proc.waitForStarted(10000);
    }
    ~Recorder() {
        if (proc.state() != QProcess::NotRunning) {
            proc.terminate();
            if (!proc.waitForFinished(5000)) hardKill(proc);
        }
    }
    std::string err() const { return readFile(dir.filePath("recorder.err")); }
    std::string text() const { return readFile(path); }
    // Waits until the file holds at least n lines (header included).
    bool waitLines(int n, double seconds) const {
        const auto end = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (Clock::now() < end) {
            if (linesOf(text()).size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return linesOf(text()).size() >= n;
    }
};

const QRegularExpression
    kDataLine(R"(^\d\d:\d\d:\d\d\.\d{3}\t7\d\d\.\d{6}\t[^\t]+\t-?\d+\.\d{3}\t\d+\.\d{2}$)");
const QRegularExpression kStampLine(R"(^\d\d-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}$)");
const char* kHeader = "Time\tWavelength (nm vac)\tWidth (pm)\tTemperature (C)\tPressure (hPa)";

// Every line whole: the file ends with a line feed; a header first, then data
// lines of five fields and stamp lines only. Returns the number of stamps.
int checkWhole(const std::string& text) {
    EXPECT_FALSE(text.empty());
    if (text.empty()) return 0;
    EXPECT_EQ(text.back(), '\n') << "last line cut: " << text.substr(text.rfind('\n') + 1);
    const QStringList lines = linesOf(text);
    EXPECT_EQ(lines.front(), kHeader);
    int stamps = 0;
    for (int i = 1; i < lines.size(); ++i) {
        if (kStampLine.match(lines[i]).hasMatch())
            ++stamps;
        else
            EXPECT_TRUE(kDataLine.match(lines[i]).hasMatch())
                << "line " << i + 1 << ": " << lines[i].toStdString();
    }
    return stamps;
}

TEST(Durability, SigkillWhileRecordingLeavesEveryLineWhole) {
    const int port = freePort();
    auto emu = startEmulator(port);
    ASSERT_TRUE(emu);
    Recorder rec(port);
    ASSERT_TRUE(rec.waitLines(1 + 30, 60)) << rec.err(); // 3 s at 10 lines/s
    const std::string before = rec.text();
    hardKill(rec.proc);
    const std::string after = rec.text();
    EXPECT_EQ(after.substr(0, before.size()), before) << "lines seen before the kill changed";
    EXPECT_EQ(checkWhole(after), 0);
    EXPECT_GE(linesOf(after).size(), 31);
    hardKill(*emu);
}

TEST(Durability, EmulatorBackAfterThreeSecondsStampsTheFileAndRecordingGoesOn) {
    const int port = freePort();
    auto emu = startEmulator(port);
    ASSERT_TRUE(emu);
    Recorder rec(port);
    ASSERT_TRUE(rec.waitLines(1 + 20, 60)) << rec.err();
    hardKill(*emu);
    const std::string before = rec.text();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    emu = startEmulator(port);
    ASSERT_TRUE(emu);
    const int n = linesOf(before).size();
    // Within the 15 s of the reconnection: a stamp and ten more data lines.
    ASSERT_TRUE(rec.waitLines(n + 1 + 10, 30)) << rec.err();
    EXPECT_EQ(rec.proc.state(), QProcess::Running);
    const std::string after = rec.text();
    EXPECT_EQ(after.substr(0, before.size()), before) << "lines written before the fault changed";
    EXPECT_EQ(checkWhole(after), 1);
    const std::string err = rec.err();
    EXPECT_NE(err.find("attempting reset (up to 15 seconds)."), std::string::npos) << err;
    EXPECT_NE(err.find("Reconnected"), std::string::npos) << err;
    // The stamp comes after the last line written before the fault.
    const QStringList lines = linesOf(after);
    int stamp = -1;
    for (int i = 0; i < lines.size(); ++i)
        if (kStampLine.match(lines[i]).hasMatch()) stamp = i;
    EXPECT_GE(stamp, n - 1);
    EXPECT_GE(lines.size() - 1 - stamp, 10);
}

TEST(Durability, EmulatorGoneForGoodEndsWithStatusOneAndTheFileWhole) {
    const int port = freePort();
    auto emu = startEmulator(port);
    ASSERT_TRUE(emu);
    Recorder rec(port);
    ASSERT_TRUE(rec.waitLines(1 + 10, 60)) << rec.err();
    hardKill(*emu);
    const std::string before = rec.text();
    const auto t0 = Clock::now();
    ASSERT_TRUE(rec.proc.waitForFinished(40000)) << rec.err();
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_EQ(rec.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(rec.proc.exitCode(), 1);
    EXPECT_GE(took, 14.0); // the 15 s of trying (less what passed before the read failed)
    const std::string err = rec.err();
    EXPECT_NE(err.find("Unable to regain connection."), std::string::npos) << err;
    const std::string after = rec.text();
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(checkWhole(after), 1);
}

// Replies that stall, arrive short or garbled, and (network) a dropped
// connection, one a second while recording: the recorder goes on, every line
// stays whole, and no line carries a value that did not come from a good
// measurement (all within 5 pm of the laser).
class DurabilityFaults : public ::testing::TestWithParam<bool> {};

TEST_P(DurabilityFaults, RecordingGoesOnThroughBadReplies) {
    const bool usb = GetParam();
    QTemporaryDir ptyDir;
    const QString pty = usb ? ptyDir.filePath("usb") : QString();
    const int port = freePort();
    auto emu = startEmulator(port, pty);
    ASSERT_TRUE(emu);
    e2e::LineClient ctl;
    ASSERT_TRUE(ctl.connectTo(port));
    const double laser = QString::fromStdString(ctl.ask("emu,truth\n")).split(' ')[0].toDouble();
    ASSERT_GT(laser, 700.0);
    Recorder rec = usb ? Recorder(pty) : Recorder(port);
    ASSERT_TRUE(rec.waitLines(1 + 10, 60)) << rec.err();

    std::vector<std::string> faults{"emu,stall,1", "emu,garble",  "emu,short",
                                    "emu,garble",  "emu,stall,2", "emu,short"};
    if (!usb) faults.push_back("emu,drop");
    for (const std::string& f : faults) {
        if (f == "emu,drop")
            ctl.close();
        else
            ASSERT_EQ(ctl.ask(f + "\n"), "OK\n") << f;
        if (f == "emu,drop") {
            e2e::LineClient once;
            ASSERT_TRUE(once.connectTo(port));
            once.send("emu,drop\n");
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const int n = linesOf(rec.text()).size();
    ASSERT_TRUE(rec.waitLines(n + 10, 40)) << rec.err();
    EXPECT_EQ(rec.proc.state(), QProcess::Running) << rec.err();
    const std::string text = rec.text();
    checkWhole(text);
    for (const QString& line : linesOf(text)) {
        if (!kDataLine.match(line).hasMatch()) continue;
        EXPECT_NEAR(line.split('\t')[1].toDouble(), laser, 0.005) << line.toStdString();
    }
    const std::string err = rec.err();
    // The faults did reach the driver: a flushed short block over USB, a
    // reconnection over the network.
    if (usb)
        EXPECT_NE(err.find("USB communications broke"), std::string::npos) << err;
    else
        EXPECT_NE(err.find("Reconnected"), std::string::npos) << err;
    hardKill(*emu);
}

INSTANTIATE_TEST_SUITE_P(Links, DurabilityFaults, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Usb" : "Network"; });

} // namespace
