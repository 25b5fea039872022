// The crash hook: the last handler of every error that nothing else takes.
//
// It is installed first thing in main(). Three roads lead to it:
//  - an exception that escapes an event handler (VekApplication::notify);
//  - std::terminate (an exception nobody catches, a throwing destructor, ...);
//  - a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT).
// Each report holds the program version, the local time, the error's text and
// the call trace (base file name, line and function per level). It is written
// to "vekwave.log" in the working directory - the first report of a run
// replaces the file, later ones are appended - and shown in a message box with
// OK (carry on: only the failed event handler is abandoned) and Abort.
// After terminate or a fatal signal there is nothing to carry on with: the
// program ends with status 1 whatever the answer.
#pragma once

#include <QApplication>

#include <functional>
#include <string>

namespace crashhook {

// Shows the report; returns true for OK (carry on), false for Abort.
// Receives the box's rich text. Tests inject an answer here so that nothing
// blocks; the default is a QMessageBox titled "vekwave error" (answered OK
// without a box when no QApplication exists or the platform is "offscreen").
using Box = std::function<bool(const QString& richText)>;

// Installs the terminate handler and the fatal-signal handlers.
void install();
void setBox(Box box);
// Log file (default "vekwave.log", relative to the working directory).
void setLogPath(const std::string& path);
std::string logPath();
// Forget that a report was written in this run (tests: the next report
// replaces the file again).
void resetRun();

// Call trace of the caller, one line per level:
//   File "<base name>", line <n>, in <function>
std::string formatTrace(std::size_t skip = 0);
// The report block: version line with the time, two line breaks, the error's
// text, one line break, the trace.
std::string buildReport(const std::string& version, const std::string& when,
                        const std::string& value, const std::string& trace);
// The box text: the notice, then the report, line breaks as "<br>".
QString boxText(const std::string& report, const std::string& logName);

// Reports an error: log file, console, box. Returns true when the user chose
// OK.
bool report(const std::string& value, const std::string& trace);
// Reports the exception being handled (call inside a catch block), with the
// trace taken where it was thrown (throwtrace.h), so that the first line names
// the throwing function; with the trace of the catch when none was recorded.
bool reportCurrentException();

} // namespace crashhook

// The GUI application with the crash hook around every event handler: an
// exception that escapes one is reported; OK abandons only that handler, Abort
// ends the event loop with status 1.
class VekApplication : public QApplication {
public:
    VekApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
