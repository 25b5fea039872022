/*
 * Sends typed commands to the instrument and shows the replies. The constructor saves the acquire
 * flag and clears it; tnetquit closes the dialog and puts the saved flag back. In between,
 * tnet_cmd echoes each line in the transcript and lets terminalVerdict decide whether it is sent,
 * refused or ends the session. Sending and receiving happen inside that one call, so the dialog
 * does not react until it returns.
 */
#include "mainwindow/terminal.h"

#include "core/wmv.h"
#include "device/errors.h"
#include "device/wavemeter.h"
#include "mainwindow/toolcontext.h"
#include "mainwindow/toolrules.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

WmTerminal::WmTerminal(ToolContext& ctx) : QDialog(ctx.mainwin), ctx_(ctx) {
    setAttribute(Qt::WA_DeleteOnClose);
    // The flag must be saved before it is cleared, or tnetquit would restore false.
    ctx_.savedAcquire = ctx_.wmv.acquire;
    ctx_.wmv.acquire = false;

    QFont f = font();
    f.setPixelSize(ctx_.dialogFontPixels());
    setFont(f);
    setWindowTitle(QStringLiteral("Device Command"));

    // The area grows with the dialog.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 10, 20, 10);
    auto* area = new QWidget(this);
    area->setMinimumSize(410, 311);
    outer->addWidget(area);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("Command:"), area);
    commandEdit = new QLineEdit(area);
    transcript = new QTextEdit(area);
    transcript->setReadOnly(true);
    transcript->setAcceptRichText(true);
    transcript->setMinimumHeight(10 * label->sizeHint().height());
    doneButton = new QPushButton(QStringLiteral("Done"), area);
    // Without these two calls, Enter in the command field could also press Done and close the
    // dialog.
    doneButton->setAutoDefault(false);
    doneButton->setDefault(false);
    column->addWidget(label);
    column->addWidget(commandEdit);
    column->addWidget(transcript);
    column->addWidget(doneButton);

    connect(commandEdit, &QLineEdit::returnPressed, this,
            [this] { tnet_cmd(commandEdit->text()); });
    connect(doneButton, &QPushButton::clicked, this, &WmTerminal::tnetquit);

    // Main window at y = 600 gives 330; at y = 200 the limit of 20 applies.
    if (ctx_.mainwin) move(ctx_.mainwin->x(), std::max(20, ctx_.mainwin->y() - 270));
}

void WmTerminal::appendincolor(const QString& text, const QColor& colour) {
    // append uses the current text colour, so the old one is put back afterwards; otherwise
    // replies, which are appended without a colour, would take the last one used.
    const QColor normal = transcript->textColor();
    transcript->setTextColor(colour);
    transcript->append(text);
    transcript->setTextColor(normal);
}

void WmTerminal::tnet_cmd(const QString& text) {
    appendincolor(text, QColor(QStringLiteral("darkGreen")));
    commandEdit->clear();
    const QColor refusal(QStringLiteral("darkRed"));
    switch (terminalVerdict(text, ctx_.wmv.usb, ctx_.wmv.exitcmds, ctx_.wmv.blockcmds)) {
    case TerminalVerdict::Empty:
        return;
    case TerminalVerdict::Exit:
        tnetquit();
        return;
    case TerminalVerdict::Blocked:
        appendincolor(QStringLiteral("Cannot execute that command here"), refusal);
        return;
    case TerminalVerdict::UsbRefused:
        appendincolor(QStringLiteral("Cannot execute via USB"), refusal);
        return;
    case TerminalVerdict::Send:
        break;
    }
    // A LinkError from sending or from receiving gives the same line in the transcript, and the
    // dialog stays open for the next command.
    try {
        ctx_.wm.bsend(text.toStdString());
        const std::string reply = ctx_.wm.brecv(1024);
        QString shown = QString::fromStdString(reply);
        // Strips all trailing line ends: "3.2" followed by CR and LF becomes "3.2".
        while (shown.endsWith(QLatin1Char('\n')) || shown.endsWith(QLatin1Char('\r')))
            shown.chop(1);
        transcript->append(shown);
    } catch (const LinkError&) {
        appendincolor(QStringLiteral("(no reply)"), refusal);
    }
    commandEdit->clear();
}

void WmTerminal::tnetquit() {
    // close only schedules the deletion of the dialog, so ctx_ can still be used on the next line.
    close();
    ctx_.wmv.acquire = ctx_.savedAcquire;
}
