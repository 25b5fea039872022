#pragma once

// The Console and Error log windows: a top-level window with one plain-text
// field that shows what the program writes to its output (or error) stream
// while the window is open. The stream goes back to the process when the
// window closes, however it is closed.

#include <QtCore/QRect>
#include <QtWidgets/QWidget>
#include <memory>
#include <ostream>

class EmittingStream;
class QPlainTextEdit;
class StreamCapture;

class ConsolWindow : public QWidget {
    Q_OBJECT
public:
    // mainFrame: the main window's frame rectangle; errorWindow: the Error log.
    ConsolWindow(const QRect& mainFrame, bool errorWindow);
    ~ConsolWindow() override;

    // Shows everything written to `stream` here, and nowhere else, until the
    // window closes (or endCapture).
    void startCapture(std::ostream& stream);
    // Gives the stream back; harmless when there is no capture.
    void endCapture();
    bool capturing() const { return static_cast<bool>(capture_); }

    QString text() const;

public slots:
    void normalOutputWritten(const QString& text);

signals:
    // Emitted once, when the window closes; the capture has already ended.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPlainTextEdit* edit_ = nullptr;
    std::unique_ptr<EmittingStream> stream_;
    std::unique_ptr<StreamCapture> capture_;
    bool closedOnce_ = false;
};
