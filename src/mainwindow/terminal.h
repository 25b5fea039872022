#pragma once

// The device terminal (Device > Device command): single text commands of the
// instrument's protocol typed by the user, with a coloured transcript (the
// command dark green, refusals dark red, replies in the normal colour).
// Acquisition is stopped while it is open, so the terminal owns the link.
// Exit words close it; commands with binary replies, and on the USB link a few
// more, are refused.

#include <QtWidgets/QDialog>

struct ToolContext;
class QLineEdit;
class QPushButton;
class QTextEdit;

class WmTerminal : public QDialog {
    Q_OBJECT
public:
    explicit WmTerminal(ToolContext& ctx);

    // Runs one typed command (Enter in the command field).
    void tnet_cmd(const QString& text);
    // Done and the exit words: close and restore acquisition.
    void tnetquit();
    // Appends one paragraph in the given colour; later text keeps the
    // transcript's normal colour.
    void appendincolor(const QString& text, const QColor& colour);

    QLineEdit* commandEdit = nullptr;
    QTextEdit* transcript = nullptr;
    QPushButton* doneButton = nullptr;

private:
    ToolContext& ctx_;
};
