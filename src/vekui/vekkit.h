// The device library's small dialog kit: the base dialog, the icon, the busy
// spinner, the separator line and the message boxes for failures.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class VekDevice;
class QWidget;

// The application icon (resource "vekonis_ico.png").
QIcon VekIcon();

// A pixmap of the resource folder by file name.
QPixmap vekPixmap(const QString& file);

// Top-level, application-modal dialog with close, title and minimise buttons
// and VekIcon. The title gains " - <type> <serial>" while a device is open.
class VekDialog : public QDialog {
    Q_OBJECT
public:
    VekDialog(const QString& title, QWidget* parent = nullptr, bool modal = true);
    ~VekDialog() override;
    void setTitle(const QString& title);

    std::unique_ptr<VekDevice> dev;

protected:
    void keyPressEvent(QKeyEvent* e) override; // Escape is ignored
};

// Steps through the frames of a horizontal strip of 32-pixel frames every
// 100 ms ("roller.png").
class VekSpinner : public QLabel {
    Q_OBJECT
public:
    explicit VekSpinner(QWidget* parent = nullptr, const QString& strip = "roller.png");
    void start();
    void stop();
    bool running() const { return timer_.isActive(); }
    int frameCount() const { return static_cast<int>(frames_.size()); }
    int frame() const { return index_; }

private:
    void step();
    std::vector<QPixmap> frames_;
    QTimer timer_;
    int index_ = 0;
};

// A sunken horizontal line, 2 pixels high.
class HLine : public QFrame {
    Q_OBJECT
public:
    explicit HLine(QWidget* parent = nullptr);
};

// The text shown for a failure: its message, or its debug form when empty.
std::string failureText(const std::exception& e);

// Rich text of the message boxes (tested without a box).
QString criticalText(const QString& text);
QString deverrText(const QString& text, const std::exception* e);

// A critical message box: "<font color=red><b>ERROR:</b></font> " + text.
void msgbox_critical(const QString& text, QWidget* parent = nullptr,
                     const QString& title = "Error");
// msgbox_critical with the failure's query (DeviceError) and text added.
void msgbox_deverr(const QString& text, const std::exception* e, QWidget* parent = nullptr,
                   const QString& title = "Error");

// Runs a window's handler; a failure is logged and shown, never passed on.
// Returns whether the handler ran to its end.
bool wrap_except(QWidget* window, const QString& name, const std::function<void()>& handler);

// The message of a non-runtime failure as wrap_except shows it.
QString wrappedOtherText(const std::string& text);

// Shown boxes are collected here instead when set (tests).
using VekBoxHook = std::function<void(const QString& title, const QString& richText)>;
void setVekBoxHook(VekBoxHook hook);
