/*
 * Drives a worker object that lives on its own QThread. startScan() hands it the host box text and
 * starts the thread; its finds come back as queued signals, so the table is filled on the GUI
 * thread. Selecting a row copies its address into the host box, which is the one source that
 * connecting and renaming read. The abort flag plus quit() and wait() stop a search, and this is
 * done before a restart, a connection attempt and the destruction of the worker.
 */
#include "vekui/vekdiscoverer.h"

#include "vekui/devtablemodel.h"
#include "vekui/veklog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString windowTitleFor(const QString& title) {
    QString t = "Vekonis device discoverer";
    if (!title.isEmpty()) t += ": " + title;
    return t;
}

} // namespace

VekDiscoverer::VekDiscoverer(const VekDiscovererOptions& opts, QWidget* parent)
    : VekDialog(windowTitleFor(opts.title), parent, true), opts_(opts) {
    // Created without a parent because Qt refuses to move a QObject that has one to another
    // thread; the destructor therefore deletes it by hand.
    discoverer_ = new DiscoverObj;
    if (opts_.filter) {
        std::vector<std::string> f = *opts_.filter;
        // Extends a copy, and doConnect() checks against this extended list too, so a "DEV" type
        // passes both the search and the connection.
        f.push_back("DEV");
        discoverer_->filter = f;
    }
    discoverer_->moveToThread(&thread_);
    connect(&thread_, &QThread::started, discoverer_, &DiscoverObj::run);
    // Queued, so addDevice() and scanCompleted() run in the dialog's thread and may touch widgets
    // although the worker emits from its own.
    connect(discoverer_, &DiscoverObj::deviceFound, this, &VekDiscoverer::addDevice,
            Qt::QueuedConnection);
    connect(discoverer_, &DiscoverObj::finished, this, &VekDiscoverer::scanCompleted,
            Qt::QueuedConnection);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    auto* logo = new QLabel;
    logo->setPixmap(vekPixmap("logo.png"));
    logo->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo);
    if (!opts_.msg.isEmpty()) {
        layout->addWidget(new HLine);
        auto* m = new QLabel(opts_.msg);
        m->setAlignment(Qt::AlignCenter);
        layout->addWidget(m);
    }
    auto* hostRow = new QHBoxLayout;
    hostRow->addWidget(new QLabel("Device address:"));
    hostBox_ = new QLineEdit;
    hostRow->addWidget(hostBox_);
    layout->addLayout(hostRow);

    model_ = new DevTableModel(this);
    proxy_ = new QSortFilterProxyModel(this);
    proxy_->setSourceModel(model_);
    table_ = new QTableView;
    table_->setModel(proxy_);
    table_->setSortingEnabled(true);
    table_->sortByColumn(2, Qt::AscendingOrder);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    QHeaderView* h = table_->horizontalHeader();
    h->setHighlightSections(false);
    for (const auto& [col, width] : {std::pair{0, 150}, std::pair{1, 80}, std::pair{3, 150}}) {
        h->setSectionResizeMode(col, QHeaderView::Fixed);
        h->resizeSection(col, width);
    }
    h->setSectionResizeMode(2, QHeaderView::Stretch);
    layout->addWidget(table_, 1);

    auto* bottom = new QHBoxLayout;
    spinner_ = new VekSpinner;
    msg_ = new QLabel;
    rename_ = new QPushButton("Re&name");
    rescan_ = new QPushButton("&Rescan");
    conn_ = new QPushButton("&Connect");
    // Without this, a focused Rename or Rescan button would become the one that Enter presses;
    // Connect is to stay the default.
    rename_->setAutoDefault(false);
    rescan_->setAutoDefault(false);
    conn_->setDefault(true);
    bottom->addWidget(spinner_);
    bottom->addWidget(msg_);
    bottom->addStretch(1);
    bottom->addWidget(rename_);
    bottom->addWidget(rescan_);
    bottom->addWidget(conn_);
    layout->addLayout(bottom);

    connect(hostBox_, &QLineEdit::textChanged, this, &VekDiscoverer::hostChanged);
    // Must come after setModel(), which gives the table a new selection model.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &VekDiscoverer::itemSelected);
    // The first click of the double click has already put the row's address into the host box;
    // click() then emits pressed(), which runs doConnect().
    connect(table_, &QTableView::doubleClicked, conn_, &QPushButton::click);
    // renameDevice() throws on failure, and an exception must not leave a Qt slot, so
    // wrap_except() shows it instead. doConnect() catches its own.
    connect(rename_, &QPushButton::pressed, this,
            [this] { wrap_except(this, "renameDevice", [this] { renameDevice(); }); });
    connect(rescan_, &QPushButton::pressed, this, &VekDiscoverer::startScan);
    connect(conn_, &QPushButton::pressed, this, &VekDiscoverer::doConnect);

    // On cancel, name is left as it was and the caller gets false.
    askName = [this](const QString& label, QString& name) {
        bool ok = false;
        const QString n =
            QInputDialog::getText(this, "Rename", label, QLineEdit::Normal, name, &ok);
        if (ok) name = n;
        return ok;
    };

    const QString start = !opts_.defaultAddr.isEmpty()
                              ? opts_.defaultAddr
                              : QSettings().value("lastdev", QString()).toString();
    hostBox_->setText(start);
    hostBox_->selectAll();
    // Called directly because setText("") on an empty box emits no textChanged, which would leave
    // Rename and Connect enabled.
    hostChanged(start);
}

// Deletes the worker only after wait() has returned, when its run() can no longer be using it.
VekDiscoverer::~VekDiscoverer() {
    discoverer_->abort = true;
    thread_.quit();
    thread_.wait();
    delete discoverer_;
}

// Writes straight into the worker with no lock, so call it before startScan() and not during a
// search.
void VekDiscoverer::setSearchNetwork(const VekEthNet& net, int port) {
    discoverer_->net = net;
    discoverer_->port = port;
}

QString VekDiscoverer::status() const {
    return msg_->text();
}

std::optional<QString> VekDiscoverer::getHostBox() const {
    return hostBoxAddress(hostBox_->text());
}

void VekDiscoverer::hostChanged(const QString& text) {
    rename_->setEnabled(!text.isEmpty());
    conn_->setEnabled(!text.isEmpty());
}

// Column 0 holds the address. A cleared selection leaves the host box alone, so typed text
// survives the emptying of the table.
void VekDiscoverer::itemSelected() {
    const auto rows = table_->selectionModel()->selectedRows(0);
    if (rows.isEmpty()) return;
    hostBox_->setText(rows.front().data().toString());
}

void VekDiscoverer::addDevice(const QString& addr, const QString& info) {
    model_->addRow(addr, info);
}

// Stops a running search first, since the worker's fields are about to change. The thread starts
// last, so run() finds tryFirst already set.
void VekDiscoverer::startScan() {
    if (thread_.isRunning()) abortScan();
    discoverer_->tryFirst = hostBox_->text();
    msg_->setText("Searching for devices...");
    model_->clear();
    spinner_->start();
    thread_.start();
}

void VekDiscoverer::scanCompleted() {
    // The thread's event loop goes on after run() has returned; without quit(), searching() would
    // stay true.
    thread_.quit();
    spinner_->stop();
    msg_->setText("Search complete");
}

// Blocks the GUI thread until the worker has noticed the flag and returned. With no search
// running, wait() returns at once and only the status text changes.
void VekDiscoverer::abortScan() {
    qCDebug(vekLog) << "Terminate discoverer";
    spinner_->stop();
    discoverer_->abort = true;
    thread_.quit();
    thread_.wait();
    msg_->setText("Search stopped");
}

void VekDiscoverer::doConnect() {
    // Ends the search before opening the device, so that the worker is not talking to the same
    // address meanwhile.
    abortScan();
    host = getHostBox();
    if (!host) return;
    try {
        dev = std::make_unique<VekDevice>(host->toStdString(), opts_.devkws);
        const auto f = dev->info();
        if (!check_filter(f.front(), discoverer_->filter))
            throw std::runtime_error("Device not compatible with this software");
        // Remembered only once the device has opened and passed the filter; the next dialog
        // without a defaultAddr starts with this address.
        QSettings().setValue("lastdev", *host);
        accept();
    } catch (const std::exception& e) {
        qCWarning(vekLog).noquote() << "Exception occurred while connecting device: " +
                                           QString::fromStdString(failureText(e));
        msgbox_deverr("Failed to connect to device", &e, this);
    }
}

void VekDiscoverer::renameDevice() {
    const auto addr = getHostBox();
    if (!addr) return;
    VekDevice d(addr->toStdString(), std::nullopt, 1.0, std::nullopt, true);
    QString name;
    try {
        name = QString::fromStdString(d.ask("DEVNAME"));
    } catch (const std::exception& e) {
        // "Not set" means the unit knows the command but has no name yet, so the prompt starts
        // empty. Every other failure is reported as renaming not supported.
        if (std::string(e.what()).find("Not set") == std::string::npos)
            throw std::runtime_error("Device renaming not supported by this unit");
    }
    const QStringList info = QString::fromStdString(d.ask("INFO")).split(' ');
    const QString label =
        "Enter new device name for " + info.front() + " serial " + info.back() + " (" + *addr + ")";
    if (!askName(label, name)) return;
    d.cmd("DEVNAME,\"" + name.toStdString() + "\"");
    // Frees the link before the new search, which gets the host box address as tryFirst.
    d.close();
    startScan();
}

// Also reached when the window is closed, as QDialog's close handling calls reject().
void VekDiscoverer::reject() {
    if (thread_.isRunning()) abortScan();
    QDialog::reject();
}

void VekDiscoverer::showEvent(QShowEvent* e) {
    VekDialog::showEvent(e);
    resize(650, 400);
    // The short delay lets the window appear first. The timer is bound to this dialog, so it does
    // not fire once the dialog is gone.
    if (opts_.autostart) QTimer::singleShot(10, this, &VekDiscoverer::startScan);
}

// Handles Escape here because VekDialog ignores it, then goes to QDialog directly for the other
// keys.
void VekDiscoverer::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(e);
}

// The filter argument replaces the one in more. The device is moved out before the local dialog is
// destroyed, so the caller owns it.
std::unique_ptr<VekDevice> discover(const std::optional<std::vector<std::string>>& filter,
                                    QWidget* parent, const VekDiscovererOptions& more) {
    VekDiscovererOptions o = more;
    o.filter = filter;
    VekDiscoverer d(o, parent);
    if (d.exec() != QDialog::Accepted) return nullptr;
    return std::move(d.dev);
}
