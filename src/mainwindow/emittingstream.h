#pragma once

// Capture of the program's output and error streams for the Console and
// Error log windows. EmittingStream turns written text into a signal;
// StreamCapture puts it behind a std::ostream (std::cout, std::cerr) and gives
// the stream its own buffer back when it ends.

#include <QtCore/QObject>
#include <QtCore/QString>
#include <memory>
#include <ostream>
#include <streambuf>

class QTextDecoder;

class EmittingStream : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void write(const QString& text) { emit textWritten(text); }

signals:
    void textWritten(const QString& text);
};

class StreamCapture {
public:
    // From now on everything written to `stream` goes to `sink` only.
    StreamCapture(std::ostream& stream, EmittingStream& sink);
    // Gives the stream its previous buffer back (flushing what is pending).
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

private:
    class Buffer;
    std::ostream& stream_;
    std::streambuf* previous_;
    std::unique_ptr<Buffer> buffer_;
};
