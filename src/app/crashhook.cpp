/*
 * Turns escaped exceptions, std::terminate and fatal signals into one form of report, written to
 * the log file and stderr. Exceptions thrown in event handlers are caught in
 * VekApplication::notify, which also shows a box and ends the event loop if the answer is no; the
 * terminate and signal handlers end the process themselves. All paths share the HookState behind
 * state(), whose flags decide whether the log is started afresh and stop a report from starting
 * inside another. The terminate and signal handlers work only after install().
 */
#include "app/crashhook.h"

#include "app/throwtrace.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <boost/core/demangle.hpp>
#include <boost/stacktrace.hpp>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <typeinfo>
#include <vector>

#include <unistd.h>

namespace crashhook {
namespace {

constexpr const char* kVersion = "1.5.5";

struct HookState {
    Box box;
    std::string logPath = "vekwave.log";
    bool written = false; // a report was written in this run
    bool reporting = false;
};

// Declared ahead because onTerminate calls it, while its definition needs formatFrames further
// down.
std::string traceOfCurrentException(std::size_t skip);

// Built on first use, so the setters also work when called from another file's static
// initialisation.
HookState& state() {
    static HookState s;
    return s;
}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string localTime() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d, %H:%M:%S", &tm);
    return buf;
}

bool defaultBox(const QString& text) {
    // QMessageBox needs a full QApplication and a visible platform. Without them the answer is
    // true, carry on, so an unattended run does not block on a dialog.
    if (!QApplication::instance() || QGuiApplication::platformName() == "offscreen" ||
        !qobject_cast<QApplication*>(QApplication::instance()))
        return true;
    QMessageBox box(QMessageBox::Critical, "vekwave error", text,
                    QMessageBox::Ok | QMessageBox::Abort);
    box.setTextFormat(Qt::RichText);
    return box.exec() == QMessageBox::Ok;
}

void writeLog(const std::string& report) {
    HookState& s = state();
    // The first report of a run replaces the old log and later ones are appended. If opening or
    // writing fails, written keeps its value, so a failed first report leaves the next one to
    // truncate again.
    std::ofstream f(s.logPath, s.written ? std::ios::app : std::ios::trunc);
    if (f) f << report << "\n";
    f.flush();
    if (!f) {
        std::cout << "IO Error trying to write error to log" << std::endl;
        return;
    }
    s.written = true;
}

[[noreturn]] void onTerminate() {
    std::string value = "terminate called";
    if (auto ep = std::current_exception()) {
        try {
            // Rethrowing is the way to get at the type and text of an exception known only by its
            // exception_ptr.
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            value = boost::core::demangle(typeid(e).name()) + ": " + e.what();
        } catch (...) {
            value = "terminate called with an unknown exception";
        }
    }
    report(value, traceOfCurrentException(1));
    // A terminate handler must not return. The result of report is ignored, as the process ends
    // whichever button was pressed; _Exit runs no destructors or atexit handlers.
    std::_Exit(1);
}

extern "C" void onSignal(int sig) {
    // Not async-signal-safe, but the process is lost anyway: the report is
    // worth the risk. A second fault while reporting ends at once.
    std::signal(sig, SIG_DFL);
    // The flag is also set by report(), so a signal raised while an ordinary report is being
    // written or its box is open ends the process without a second report.
    if (state().reporting) _exit(1);
    const char* name = sig == SIGSEGV  ? "SIGSEGV (invalid memory access)"
                       : sig == SIGBUS ? "SIGBUS (bus error)"
                       : sig == SIGFPE ? "SIGFPE (arithmetic error)"
                       : sig == SIGILL ? "SIGILL (illegal instruction)"
                                       : "SIGABRT (abort)";
    std::string value = std::string("Fatal signal ") + name;
    HookState& s = state();
    s.reporting = true;
    // Builds and writes the report directly instead of calling report(), which would open a dialog
    // and run an event loop inside the signal handler.
    const std::string rep = buildReport(kVersion, localTime(), value, formatTrace(1));
    writeLog(rep);
    std::cerr << rep << std::endl;
    _exit(1);
}

} // namespace

void install() {
    std::set_terminate(&onTerminate);
#if defined(__SANITIZE_ADDRESS__)
    // Sanitizer builds keep the sanitizer's own, more precise fault reports.
    std::signal(SIGABRT, &onSignal);
#else
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        std::signal(sig, &onSignal);
#endif
}

void setBox(Box box) {
    state().box = std::move(box);
}
void setLogPath(const std::string& path) {
    state().logPath = path;
}
std::string logPath() {
    return state().logPath;
}
void resetRun() {
    state().written = false;
}

namespace {

template <typename Frames> std::string formatFrames(const Frames& frames) {
    std::ostringstream out;
    for (const boost::stacktrace::frame& frame : frames) {
        if (frame.empty()) continue;
        std::string file = frame.source_file();
        const std::size_t line = frame.source_line();
        std::string fn = frame.name();
        if (fn.empty()) fn = "??";
        out << "  File \"" << (file.empty() ? std::string("??") : baseName(file)) << "\", line "
            << line << ", in " << fn << "\n";
    }
    return out.str();
}

// The trace of the exception being handled, taken where it was thrown; the
// caller's trace when none was recorded.
std::string traceOfCurrentException(std::size_t skip) {
    const std::vector<void*> thrown = throwtrace::framesOf(std::current_exception());
    // The extra 1 hides this function's own frame; formatTrace adds another for itself, so a skip
    // of 1 here reaches stacktrace as 3.
    if (thrown.empty()) return formatTrace(skip + 1);
    std::vector<boost::stacktrace::frame> frames;
    frames.reserve(thrown.size());
    // Return addresses: the call itself is the byte before (after a call that
    // does not return, the return address already belongs to the next function).
    for (void* addr : thrown)
        frames.emplace_back(static_cast<const char*>(addr) - 1);
    return formatFrames(frames);
}

} // namespace

std::string formatTrace(std::size_t skip) {
    // The largest size_t as depth means no limit on the number of frames.
    return formatFrames(boost::stacktrace::stacktrace(skip + 1, static_cast<std::size_t>(-1)));
}

std::string buildReport(const std::string& version, const std::string& when,
                        const std::string& value, const std::string& trace) {
    return "vekwave version <font color=blue><b>" + version + "</b></font>, " + when + "\n\n" +
           value + "\n" + trace;
}

QString boxText(const std::string& report, const std::string& logName) {
    const std::string notice =
        "<font color=red><b>Software error.</b></font> Please report the problem to Vekonis.\n"
        "Details have been saved to logfile \"" +
        logName + "\".\n\n";
    QString text = QString::fromStdString(notice + report);
    // Rich text treats a newline as a mere blank, so each one becomes a line-break tag to keep the
    // trace in lines.
    text.replace("\n", "<br>");
    return text;
}

// Returns true to carry on, false to stop. The log and stderr are written before the box opens, so
// the details are kept even if the box throws, which counts as false. While the box is open, its
// event loop can deliver an event whose handler throws; that nested call finds reporting set and
// returns false, upon which notify asks the application to exit.
bool report(const std::string& value, const std::string& trace) {
    HookState& s = state();
    if (s.reporting) // an error inside the report itself
        return false;
    s.reporting = true;
    const std::string rep = buildReport(kVersion, localTime(), value, trace);
    writeLog(rep);
    std::cerr << rep << std::endl;
    const QString text = boxText(rep, s.logPath);
    bool ok = true;
    try {
        ok = s.box ? s.box(text) : defaultBox(text);
    } catch (...) {
        ok = false;
    }
    s.reporting = false;
    return ok;
}

bool reportCurrentException() {
    std::string value = "unknown error";
    try {
        // Call this only from within a catch handler: a bare throw with no exception being handled
        // calls std::terminate.
        throw;
    } catch (const std::exception& e) {
        value = boost::core::demangle(typeid(e).name()) + ": " + e.what();
    } catch (...) {
    }
    return report(value, traceOfCurrentException(1));
}

} // namespace crashhook

VekApplication::VekApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool VekApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // exit only asks the event loop to end with code 1, so control still returns from here,
        // with the event reported as not handled.
        if (!crashhook::reportCurrentException()) QCoreApplication::exit(1);
        return false;
    }
}
