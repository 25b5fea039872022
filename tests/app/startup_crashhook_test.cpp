// The crash hook: report text, log file replaced then appended, the box's
// answer, and exceptions escaping event handlers.
#include "app/crashhook.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// Reads the whole file; a file that cannot be opened gives an empty string, so a missing log shows
// up as a failed search in the test.
std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Qt keeps a reference to argc and the argv pointers for as long as the application object lives,
// so these must outlast every test.
int argc0 = 1;
char arg0[] = "startup_crashhook_test";
char* argv0[] = {arg0, nullptr};

// Gives each test its own log folder and replaces the message box by a recorder, so that reports
// can be checked without a user. The recorder returns answer_: true lets the program carry on,
// false aborts it.
class CrashHook : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Qt allows one application object per process, so it is made once and kept until the
        // process ends. The tests need this class, as the errors thrown in event handlers are
        // caught on its side of the event loop.
        if (!QCoreApplication::instance()) new VekApplication(argc0, argv0);
    }
    void SetUp() override {
        // Process id and test name together keep parallel runs and successive tests out of each
        // other's folders.
        dir_ = std::filesystem::temp_directory_path() /
               ("vek_crash_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        log_ = (dir_ / "vekwave.log").string();
        crashhook::setLogPath(log_);
        // Makes the next report count as the first of a run, whatever an earlier test in this
        // process has reported.
        crashhook::resetRun();
        crashhook::setBox([this](const QString& text) {
            boxes_.push_back(text);
            return answer_;
        });
    }
    void TearDown() override {
        // The recorder captures this fixture, so it must be taken out before the fixture is
        // destroyed.
        crashhook::setBox({});
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path dir_;
    std::string log_;
    std::vector<QString> boxes_;
    bool answer_ = true;
};

// An object whose events throw.
class Thrower : public QObject {
public:
    bool event(QEvent* e) override {
        // Only the posted User event throws; other events, such as those Qt sends by itself, take
        // the normal path.
        if (e->type() == QEvent::User) throw std::runtime_error("boom in a handler");
        return QObject::event(e);
    }
};

// Kept out of line so that it is a frame of its own in every build.
[[gnu::noinline]] void innerFault() {
    throw std::runtime_error("fault deep inside");
}

// Kept out of line as well, so that the trace has a separate caller frame below innerFault.
[[gnu::noinline]] void callsInnerFault() {
    innerFault();
}

class DeepThrower : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) callsInnerFault();
        return QObject::event(e);
    }
};

// The first "File ..." line of a report or trace.
std::string firstTraceLine(const std::string& text) {
    const std::size_t at = text.find("  File \"");
    if (at == std::string::npos) return {};
    // If the line has no newline, find returns npos and the huge count makes substr stop at the
    // end of the text.
    return text.substr(at, text.find('\n', at) - at);
}

} // namespace

// The report's trace starts where the error was thrown, not where it was
// caught: its first line names the throwing function, the next its caller.
TEST_F(CrashHook, TraceStartsAtTheThrowingFunction) {
    DeepThrower thrower;
    // The event is posted from a timer so that it is delivered inside exec, as a real handler's
    // would be. The event queue owns the QEvent and deletes it.
    QTimer::singleShot(0, [&] { QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User)); });
    QTimer::singleShot(20, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    const std::string log = slurp(log_);
    ASSERT_NE(log.find("fault deep inside"), std::string::npos) << log;
    const std::string first = firstTraceLine(log);
    EXPECT_NE(first.find("innerFault"), std::string::npos) << log;
    EXPECT_NE(first.find("File \"startup_crashhook_test.cpp\", line "), std::string::npos) << log;
    const std::size_t caller = log.find("callsInnerFault");
    EXPECT_NE(caller, std::string::npos) << log;
    // The search is case-sensitive, so "innerFault" does not match inside "callsInnerFault" and
    // the two positions belong to different frames.
    EXPECT_LT(log.find("innerFault"), caller) << log;
    EXPECT_LT(caller, log.find("notify")) << log; // the catching handler comes later
}

TEST_F(CrashHook, TraceOfAnExceptionCaughtAndReportedDirectly) {
    try {
        callsInnerFault();
    } catch (...) {
        // Has to be called inside the catch block, as the current exception exists only there.
        crashhook::reportCurrentException();
    }
    ASSERT_EQ(boxes_.size(), 1u);
    const std::string log = slurp(log_);
    EXPECT_NE(log.find("std::runtime_error: fault deep inside"), std::string::npos) << log;
    EXPECT_NE(firstTraceLine(log).find("innerFault"), std::string::npos) << log;
}

TEST_F(CrashHook, ReportBlockAndBoxText) {
    const std::string rep =
        crashhook::buildReport("1.5.5", "2026-01-02, 03:04:05", "ValueError: x", "  trace\n");
    EXPECT_EQ(rep, "vekwave version <font color=blue><b>1.5.5</b></font>, 2026-01-02, "
                   "03:04:05\n\nValueError: x\n  trace\n");
    const QString box = crashhook::boxText("a\nb", "vekwave.log");
    EXPECT_EQ(box.toStdString(),
              "<font color=red><b>Software error.</b></font> Please report the problem to "
              "Vekonis.<br>Details have been saved to logfile \"vekwave.log\".<br><br>a<br>b");
}

TEST_F(CrashHook, TraceNamesBaseFilesLinesAndFunctions) {
    const std::string trace = crashhook::formatTrace();
    EXPECT_NE(trace.find("File \"startup_crashhook_test.cpp\", line "), std::string::npos) << trace;
    EXPECT_NE(trace.find("TraceNamesBaseFilesLinesAndFunctions"), std::string::npos) << trace;
    // Source files appear by base name, so no entry may start with an absolute path.
    EXPECT_EQ(trace.find("File \"/"), std::string::npos) << trace;
}

TEST_F(CrashHook, FirstReportReplacesTheLogLaterOnesAppend) {
    {
        // Stands for the log of an earlier run; the first report must overwrite it rather than add
        // to it.
        std::ofstream old(log_);
        old << "report of an earlier run\n";
    }
    EXPECT_TRUE(crashhook::report("first error", "  t1\n"));
    std::string log = slurp(log_);
    EXPECT_EQ(log.find("earlier run"), std::string::npos);
    EXPECT_NE(log.find("first error"), std::string::npos);
    EXPECT_TRUE(crashhook::report("second error", "  t2\n"));
    log = slurp(log_);
    EXPECT_NE(log.find("first error"), std::string::npos);
    EXPECT_NE(log.find("second error"), std::string::npos);
    EXPECT_LT(log.find("first error"), log.find("second error"));
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_TRUE(boxes_[1].contains("second error"));
    EXPECT_TRUE(boxes_[1].startsWith("<font color=red><b>Software error.</b></font>"));
    // The next run starts a new file.
    crashhook::resetRun();
    crashhook::report("third error", "");
    log = slurp(log_);
    EXPECT_EQ(log.find("first error"), std::string::npos);
    EXPECT_NE(log.find("third error"), std::string::npos);
}

TEST_F(CrashHook, UnwritableLogIsReportedAndTheHookGoesOn) {
    // The write error must not stop the report: a message goes to the console, the box is still
    // shown, and its answer is still returned.
    crashhook::setLogPath(dir_.string()); // a folder: cannot be written as a file
    std::ostringstream out;
    auto* old = std::cout.rdbuf(out.rdbuf());
    const bool ok = crashhook::report("an error", "");
    // The console is restored before the checks, otherwise the test's own failure messages would
    // land in the captured text.
    std::cout.rdbuf(old);
    EXPECT_TRUE(ok);
    EXPECT_NE(out.str().find("IO Error trying to write error to log"), std::string::npos);
    EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(CrashHook, OkAbandonsOnlyTheFailedHandler) {
    Thrower thrower;
    bool after = false;
    QTimer::singleShot(0, [&] { QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User)); });
    // Fires after the throwing event, so reaching it proves that the loop survived, and its exit
    // code 0 differs from the 1 of an abort.
    QTimer::singleShot(20, [&] {
        after = true;
        QCoreApplication::exit(0);
    });
    const int status = QCoreApplication::exec();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(after); // the loop carried on after the error
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(boxes_[0].contains("boom in a handler"));
    EXPECT_NE(slurp(log_).find("boom in a handler"), std::string::npos);
}

TEST_F(CrashHook, AbortEndsTheEventLoopWithStatusOne) {
    answer_ = false;
    Thrower thrower;
    QTimer::singleShot(0, [&] { QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User)); });
    // Ends the loop with 7 after five seconds if the abort does not, so a failure is a wrong
    // status instead of a hang.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    safety.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 1);
}
