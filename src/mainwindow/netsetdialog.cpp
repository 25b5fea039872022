/*
 * Edits a working copy of the instrument's network settings and sends it after a confirmation.
 * Each field's signal copies its text into devicenet_, and netaccept reads the text fields again,
 * checks them, asks the user and passes the record to neteeprom. The constructor parks the
 * acquisition flag in ctx_.savedAcquire, and netreject puts it back. Until the user confirms, the
 * edits stay in devicenet_ and neither the instrument nor ctx_.wmv.ip and port change.
 */
#include "mainwindow/netsetdialog.h"

#include "core/wmv.h"
#include "device/errors.h"
#include "device/wavemeter.h"
#include "mainwindow/toolcontext.h"
#include "mainwindow/toolrules.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <iostream>
#include <stdexcept>

DeviceNet initialDeviceNet(const std::string& hostAddress) {
    DeviceNet d;
    // The address starts as the bare prefix, so the user has to complete it. The gateway is made
    // by appending "1", which relies on the prefix ending with its separator.
    const QString prefix = hostPrefix(QString::fromStdString(hostAddress));
    d.ipaddr = prefix.toStdString();
    d.ipgw = (prefix + QLatin1Char('1')).toStdString();
    return d;
}

WmNetDialog::WmNetDialog(ToolContext& ctx, const std::string& hostAddress)
    : QDialog(ctx.mainwin), ctx_(ctx) {
    setAttribute(Qt::WA_DeleteOnClose);
    // The flag must be saved before it is cleared; in the other order Cancel would always restore
    // false.
    ctx_.savedAcquire = ctx_.wmv.acquire;
    ctx_.wmv.acquire = false;
    devicenet_ = initialDeviceNet(hostAddress);

    QFont f = font();
    f.setPixelSize(ctx_.dialogFontPixels());
    setFont(f);
    resize(350, 257);
    setWindowTitle(QStringLiteral("Device Network Settings"));

    auto* gridArea = new QWidget(this);
    gridArea->setGeometry(20, 10, 311, 211);
    auto* grid = new QGridLayout(gridArea);
    grid->setContentsMargins(0, 0, 0, 0);
    // Adds a label in column 1 and a text field in column 2 and returns the field, so that it can
    // be kept in a member and connected below. Qt's parent ownership frees both.
    const auto row = [&](int r, const QString& label, const std::string& text) {
        grid->addWidget(new QLabel(label, gridArea), r, 1);
        auto* edit = new QLineEdit(QString::fromStdString(text), gridArea);
        grid->addWidget(edit, r, 2);
        return edit;
    };
    addrEdit = row(0, QStringLiteral("IP Address"), devicenet_.ipaddr);
    maskEdit = row(2, QStringLiteral("IP mask"), devicenet_.ipmask);
    gwEdit = row(5, QStringLiteral("Gateway"), devicenet_.ipgw);
    portEdit = row(6, QStringLiteral("IP port"), std::to_string(devicenet_.ipport));
    dhcpBox = new QCheckBox(QStringLiteral("Use DHCP"), gridArea);
    // Ticked before stateChanged is connected, so net_dhcp does not run here and devicenet_.dhcp
    // keeps its default until the user changes the box.
    dhcpBox->setChecked(true);
    grid->addWidget(dhcpBox, 7, 1);

    buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setGeometry(150, 220, 171, 32);

    connect(addrEdit, &QLineEdit::editingFinished, this, &WmNetDialog::net_ipaddr);
    connect(maskEdit, &QLineEdit::editingFinished, this, &WmNetDialog::net_mask);
    connect(gwEdit, &QLineEdit::editingFinished, this, &WmNetDialog::net_gw);
    connect(portEdit, &QLineEdit::editingFinished, this, &WmNetDialog::net_port);
    connect(dhcpBox, &QCheckBox::stateChanged, this, &WmNetDialog::net_dhcp);
    connect(buttons, &QDialogButtonBox::accepted, this, &WmNetDialog::netaccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &WmNetDialog::netreject);
    setTabOrder(addrEdit, maskEdit);
    setTabOrder(maskEdit, gwEdit);
    setTabOrder(gwEdit, portEdit);
    setTabOrder(portEdit, dhcpBox);
    setTabOrder(dhcpBox, buttons);

    ctx_.placeDialog(this, frameGeometry().height());
}

void WmNetDialog::net_ipaddr() {
    devicenet_.ipaddr = addrEdit->text().toStdString();
}

void WmNetDialog::net_mask() {
    devicenet_.ipmask = maskEdit->text().toStdString();
}

void WmNetDialog::net_gw() {
    devicenet_.ipgw = gwEdit->text().toStdString();
}

// Text that is refused leaves the last good number in the record: after 70000 is typed the field
// shows it, but ipport is still 7802. netaccept therefore parses the field itself instead of
// relying on the record.
void WmNetDialog::net_port() {
    // A port that is not a whole number (1 to 65535) is not taken.
    if (const auto p = typedPort(portEdit->text())) devicenet_.ipport = *p;
}

void WmNetDialog::net_dhcp(int state) {
    // Qt passes 0 for unticked and 2 for ticked, so the state is mapped to the instrument's own
    // codes and not stored directly.
    devicenet_.dhcp = state ? kDhcpOn : kDhcpOff;
}

void WmNetDialog::netaccept() {
    // The fields as shown now (a field still being edited counts).
    net_ipaddr();
    net_mask();
    net_gw();
    const auto port = typedPort(portEdit->text());
    if (!port) return; // refused like a malformed address: nothing sent, dialog stays
    devicenet_.ipport = *port;
    // One malformed address is enough to stop, before the question is asked; the dialog stays open
    // with the text as typed.
    for (const std::string* a : {&devicenet_.ipaddr, &devicenet_.ipmask, &devicenet_.ipgw})
        if (!addressPartsAreNumbers(QString::fromStdString(*a))) return;

    const bool tcp = !ctx_.wmv.usb;
    const auto answer = ctx_.ask(QMessageBox::Question, QStringLiteral("Verify"),
                                 netConfirmText(QString::fromStdString(ctx_.wmv.serial), tcp),
                                 QMessageBox::Save | QMessageBox::Abort);
    // Any answer but Save returns to the open dialog with its fields unchanged and acquisition
    // still stopped.
    if (answer != QMessageBox::Save) return;

    // Set before the write, so the program already holds the new address and port if the link
    // drops during neteeprom and the exception skips the rest of the block.
    ctx_.wmv.ip = devicenet_.ipaddr;
    ctx_.wmv.port = devicenet_.ipport;
    try {
        ctx_.wm.neteeprom(devicenet_.ipaddr, devicenet_.ipmask, devicenet_.ipgw, devicenet_.ipport,
                          devicenet_.dhcp);
    } catch (const LinkError& e) {
        // Over TCP the instrument may drop the link as it takes the settings.
        std::cerr << "Network settings: " << e.what() << std::endl;
    }
    close();
}

void WmNetDialog::netreject() {
    close();
    // This still works after close(), because WA_DeleteOnClose defers the deletion until control
    // is back in the event loop.
    ctx_.wmv.acquire = ctx_.savedAcquire;
}
