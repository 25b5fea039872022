#pragma once

// The network settings dialog (Device > Device network settings): a new IP
// address, mask, gateway, TCP port and DHCP flag for the instrument, written
// to its stored parameters after a confirmation. Acquisition is stopped while
// the dialog is open; Cancel restores it, a confirmed OK leaves it stopped.

#include <QtWidgets/QDialog>
#include <string>

struct ToolContext;
class QCheckBox;
class QDialogButtonBox;
class QLineEdit;

// The working record of the dialog.
struct DeviceNet {
    std::string ipaddr;
    std::string ipmask = "255.255.255.0";
    std::string ipgw;
    int ipport = 7802;
    int dhcp = 55;
};

// Initial values: address = the host's network prefix, gateway = prefix + "1".
DeviceNet initialDeviceNet(const std::string& hostAddress);

class WmNetDialog : public QDialog {
    Q_OBJECT
public:
    // Remembers and stops acquisition; hostAddress is this computer's address.
    WmNetDialog(ToolContext& ctx, const std::string& hostAddress);

    void net_ipaddr();
    void net_mask();
    void net_gw();
    void net_port();
    void net_dhcp(int state);
    void netaccept();
    void netreject();

    const DeviceNet& devicenet() const { return devicenet_; }

    QLineEdit* addrEdit = nullptr;
    QLineEdit* maskEdit = nullptr;
    QLineEdit* gwEdit = nullptr;
    QLineEdit* portEdit = nullptr;
    QCheckBox* dhcpBox = nullptr;
    QDialogButtonBox* buttons = nullptr;

private:
    ToolContext& ctx_;
    DeviceNet devicenet_;
};
