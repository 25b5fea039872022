// VekDiscoverer: the modal finder dialog. It searches on a worker thread while
// listing what it finds, lets the user type or pick an address, rename an
// instrument and connect to it, and hands the open VekDevice to its caller.
#pragma once

#include "vekui/discoverobj.h"
#include "vekui/vekdevice.h"
#include "vekui/vekkit.h"

#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DevTableModel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

struct VekDiscovererOptions {
    bool autostart = true;
    // Device types to accept ("DEV" is always added); absent: every instrument.
    std::optional<std::vector<std::string>> filter;
    QString title;       // appended to the window title after ": "
    QString msg;         // a line under the logo
    QString defaultAddr; // the host box's first text instead of "lastdev"
    VekDeviceOptions devkws;
};

class VekDiscoverer : public VekDialog {
    Q_OBJECT
public:
    explicit VekDiscoverer(const VekDiscovererOptions& opts = {}, QWidget* parent = nullptr);
    ~VekDiscoverer() override;

    void startScan();
    void abortScan();
    void doConnect();
    void renameDevice();
    void scanCompleted();
    std::optional<QString> getHostBox() const;

    // The address text of the last connection attempt.
    std::optional<QString> host;

    // Where the network search looks (tests give loopback addresses).
    void setSearchNetwork(const VekEthNet& net, int port);
    // Asks for the new name (a QInputDialog unless replaced): false when cancelled.
    std::function<bool(const QString& label, QString& name)> askName;

    QLineEdit* hostBox() const { return hostBox_; }
    QTableView* table() const { return table_; }
    QPushButton* renameButton() const { return rename_; }
    QPushButton* rescanButton() const { return rescan_; }
    QPushButton* connectButton() const { return conn_; }
    VekSpinner* spinner() const { return spinner_; }
    QString status() const;
    bool searching() const { return thread_.isRunning(); }
    DiscoverObj& discoverer() { return *discoverer_; }

    void reject() override;

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void hostChanged(const QString& text);
    void itemSelected();
    void addDevice(const QString& addr, const QString& info);

    VekDiscovererOptions opts_;
    QThread thread_;
    DiscoverObj* discoverer_ = nullptr;
    DevTableModel* model_ = nullptr;
    QSortFilterProxyModel* proxy_ = nullptr;
    QLineEdit* hostBox_ = nullptr;
    QTableView* table_ = nullptr;
    VekSpinner* spinner_ = nullptr;
    QLabel* msg_ = nullptr;
    QPushButton* rename_ = nullptr;
    QPushButton* rescan_ = nullptr;
    QPushButton* conn_ = nullptr;
};

// Runs the finder modally; the device the user connected to, or nothing.
std::unique_ptr<VekDevice> discover(const std::optional<std::vector<std::string>>& filter,
                                    QWidget* parent = nullptr,
                                    const VekDiscovererOptions& more = {});
