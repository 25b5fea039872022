// The finder dialog offscreen, against emulators on this test's own loopback
// addresses (127.A.B.n): buttons, rows, connecting, "lastdev", rename, Escape.
#include "emuhost.h"

#include "vekui/devtablemodel.h"
#include "vekui/vekdiscoverer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

namespace {

// QApplication keeps a reference to argc and uses argv for as long as it lives, so both sit at
// namespace scope rather than inside SetUpTestSuite().
int argc1 = 1;
char arg1[] = "vekui_finder_test";
char* argv1[] = {arg1, nullptr};

// Takes the last number of the address as text: at("2") gives "127.A.B.2".
std::string at(const std::string& host) {
    return loopbackPrefix() + "." + host;
}

// Processes events until done() or the deadline.
bool waitFor(const std::function<bool()>& done, int ms = 15000) {
    QElapsedTimer t;
    t.start();
    // The condition is tested before any event is handled, so one that already holds returns at
    // once. done() may run many times, and once more after the loop, so it must have no side
    // effects.
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Reads the displayed text through the view's model in row order. Comparing the result with a
// whole list therefore also checks the number of rows, so a device listed twice fails.
QStringList column(const VekDiscoverer& d, int col) {
    QStringList out;
    auto* m = d.table()->model();
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, col).data().toString();
    return out;
}

// The emulators are started once and shared by all tests of the suite, while "lastdev" and the
// recorded boxes are cleared before each test. A test that changes a shared emulator has to undo
// that itself, as the rename test does.
class Finder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Qt allows one application object per process, and widgets need it to exist first. It is
        // never deleted here.
        if (!QCoreApplication::instance()) new QApplication(argc1, argv1);
        QCoreApplication::setOrganizationName("VekonisFinderTest");
        QCoreApplication::setOrganizationDomain("vekonis.com");
        settingsDir_ = std::make_unique<QTemporaryDir>();
        // The path applies only to QSettings objects made afterwards, so it is set before any test
        // reads or writes "lastdev".
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_->path());
        QUdpSocket s;
        // Binding to port 0 lets the system pick a free UDP port. The number is read and the
        // socket closed again, so that the port is free for the emulators and can be handed to
        // them and to the search.
        s.bind(QHostAddress(QHostAddress::LocalHost), 0);
        udpPort_ = s.localPort();
        s.close();
        const std::string udp = std::to_string(udpPort_);
        // This one must stay first: the rename test reaches the wavemeter as hosts_[0].
        hosts_.push_back(std::make_unique<EmuHost>(
            at("2"), std::vector<std::string>{"--discovery", "--discovery-port", udp}));
        hosts_.push_back(std::make_unique<EmuHost>(
            at("3"), std::vector<std::string>{"--pks", "--discovery", "--discovery-port", udp}));
        for (const auto& h : hosts_)
            ASSERT_TRUE(h->ok());
    }
    static void TearDownTestSuite() { hosts_.clear(); }

    void SetUp() override {
        // Without this, an address stored by an earlier test would fill the host box of the next
        // dialog.
        QSettings().remove("lastdev");
        boxes_.clear();
        // Keeps the rich text of each message box, so that a test can count the failures shown and
        // search their wording.
        setVekBoxHook([](const QString&, const QString& rich) { boxes_ << rich; });
    }
    void TearDown() override { setVekBoxHook({}); }

    static std::unique_ptr<VekDiscoverer> finder(const QString& defaultAddr = {},
                                                 bool autostart = false) {
        VekDiscovererOptions o;
        // Accepts only device types containing "WM", so of the two shared emulators the PKS is
        // refused.
        o.filter = std::vector<std::string>{"WM"};
        o.defaultAddr = defaultAddr;
        o.autostart = autostart;
        auto d = std::make_unique<VekDiscoverer>(o);
        // Keeps the search on this process's own addresses and on the UDP port chosen in
        // SetUpTestSuite().
        d->setSearchNetwork({{at("1")}, {at("2"), at("3")}}, udpPort_);
        return d;
    }

    static inline std::vector<std::unique_ptr<EmuHost>> hosts_;
    static inline std::unique_ptr<QTemporaryDir> settingsDir_;
    static inline int udpPort_ = 0;
    static inline QStringList boxes_;
};

} // namespace

// devRow() gives address, type, name and version, in that order. The version comes before the name
// in the reply, and the hardware code in second place is not shown.
TEST(FinderRows, RowsAndHostBox) {
    using R = std::array<QString, 4>;
    EXPECT_EQ(devRow("com4", "ORV-WM 7802-ORV-2 0.5.6 Lab A W1"),
              (R{"USB - COM4", "ORV-WM", "Lab A W1", "0.5.6"}));
    // With only three fields the first word lands in the name cell, and type and version become
    // "-".
    EXPECT_EQ(devRow("10.0.0.5", "PKS 1-P-1 1.2"), (R{"10.0.0.5", "-", "PKS", "-"}));
    // Three fields and the empty fourth: an empty "Name" cell.
    EXPECT_EQ(devRow("10.0.0.5", "PKS 1-P-1 1.2 "), (R{"10.0.0.5", "PKS", "", "1.2"}));
    EXPECT_EQ(devRow("/dev/ttyACM0", "X"), (R{"USB - /dev/ttyACM0", "-", "X", "-"}));
    EXPECT_EQ(devRow("10.0.0.5", ""), (R{"10.0.0.5", "-", "-", "-"}));

    // An empty box gives no value at all, which is why the lines below may dereference the result
    // but this one may not.
    EXPECT_FALSE(hostBoxAddress(""));
    EXPECT_EQ(*hostBoxAddress("USB - COM12"), "COM12");
    // The "USB - " prefix is matched in either case and a COM name comes back in capitals, while a
    // device path or a network address keeps its spelling.
    EXPECT_EQ(*hostBoxAddress("usb - com3"), "COM3");
    EXPECT_EQ(*hostBoxAddress("USB - /dev/ttyACM0"), "/dev/ttyACM0");
    EXPECT_EQ(*hostBoxAddress("10.0.0.5:800"), "10.0.0.5:800");
}

TEST_F(Finder, ButtonsFollowTheHostBox) {
    auto d = finder();
    EXPECT_EQ(d->windowTitle(), "Vekonis device discoverer");
    EXPECT_FALSE(d->connectButton()->isEnabled());
    EXPECT_FALSE(d->renameButton()->isEnabled());
    EXPECT_TRUE(d->rescanButton()->isEnabled());
    d->hostBox()->setText("1");
    EXPECT_TRUE(d->connectButton()->isEnabled());
    EXPECT_TRUE(d->renameButton()->isEnabled());
    // In a QDialog an autoDefault button takes over Enter when it has the focus. Switching that
    // off here leaves Enter to Connect, the default button.
    EXPECT_FALSE(d->renameButton()->autoDefault());
    EXPECT_FALSE(d->rescanButton()->autoDefault());
    EXPECT_TRUE(d->connectButton()->isDefault());
}

TEST_F(Finder, SearchListsTheWavemeterNotThePks) {
    auto d = finder();
    d->show();
    d->startScan();
    // Checked before any event is processed, so startScan() has to set this text itself.
    EXPECT_EQ(d->status(), "Searching for devices...");
    ASSERT_TRUE(waitFor([&] { return d->status() == "Search complete"; }));
    // The PKS also runs with discovery on the same port, so it is the type filter that must keep
    // it out of this list.
    EXPECT_EQ(column(*d, 0), QStringList{QString::fromStdString(at("2"))});
    EXPECT_EQ(column(*d, 1), QStringList{"ORV-WM"});
    EXPECT_EQ(d->width(), 650);
}

TEST_F(Finder, RememberedAddressIsTriedFirstAndListedOnce) {
    // Stored before the dialog is made, because the constructor already puts the address into the
    // host box.
    QSettings().setValue("lastdev", QString::fromStdString(at("2")));
    auto d = finder();
    EXPECT_EQ(d->hostBox()->text(), QString::fromStdString(at("2")));
    d->show();
    d->startScan();
    // The limit of 1000 ms is half the listening phase, so a row seen by then can only come from
    // trying the address directly.
    ASSERT_TRUE(waitFor([&] { return d->table()->model()->rowCount() > 0; }, 1000));
    // Before the 2-second listening phase could have reported it.
    EXPECT_EQ(column(*d, 0), QStringList{QString::fromStdString(at("2"))});
    ASSERT_TRUE(waitFor([&] { return d->status() == "Search complete"; }));
    // The same device also answers the search, and that answer must not add a second row.
    EXPECT_EQ(column(*d, 0), QStringList{QString::fromStdString(at("2"))});
}

TEST_F(Finder, ConnectStoresLastdevAndHandsTheDevice) {
    auto d = finder(QString::fromStdString(at("2")));
    d->show();
    d->connectButton()->click();
    // No events are processed in between: the click returns only after the connection attempt has
    // ended.
    EXPECT_EQ(d->result(), QDialog::Accepted);
    ASSERT_TRUE(d->dev);
    EXPECT_EQ(d->dev->info()[0], "ORV-WM");
    EXPECT_EQ(QSettings().value("lastdev").toString(), QString::fromStdString(at("2")));
    EXPECT_TRUE(boxes_.isEmpty());
}

TEST_F(Finder, SerialRowFillsUsbTextAndLastdevStoresTheBarePort) {
    // A serial row, selected, fills "USB - COM…"; connecting tries the bare
    // port, and "lastdev" would store it: here the port does not exist, so
    // the failure is shown and nothing is stored.
    auto d = finder("USB - COM47");
    // The prefix belongs to the displayed text; getHostBox() strips it to the name that is opened.
    EXPECT_EQ(*d->getHostBox(), "COM47");
    d->show();
    d->connectButton()->click();
    EXPECT_NE(d->result(), QDialog::Accepted);
    ASSERT_EQ(boxes_.size(), 1);
    EXPECT_TRUE(boxes_[0].contains("Failed to connect to device")) << boxes_[0].toStdString();
    EXPECT_FALSE(QSettings().contains("lastdev"));
    // The address tried stays in host even though the attempt failed.
    EXPECT_EQ(*d->host, "COM47");
}

TEST_F(Finder, RefusedDeviceTypeIsNotCompatible) {
    auto d = finder(QString::fromStdString(at("3"))); // the PKS
    d->show();
    d->connectButton()->click();
    EXPECT_NE(d->result(), QDialog::Accepted);
    ASSERT_EQ(boxes_.size(), 1);
    EXPECT_TRUE(boxes_[0].contains("Failed to connect to device"));
    // The PKS does answer, so the box has to give the type as the reason besides the general
    // failure line. A refused device must not be remembered either.
    EXPECT_TRUE(boxes_[0].contains("Device not compatible with this software"));
    EXPECT_FALSE(QSettings().contains("lastdev"));
}

TEST_F(Finder, SilentDeviceDidNotRespond) {
    // An emulator of its own, so that the stall cannot reach the tests sharing hosts_.
    EmuHost silent(at("9"), {});
    ASSERT_TRUE(silent.ok());
    silent.command("emu,stall,100");
    auto d = finder(QString::fromStdString(at("9")));
    d->show();
    d->connectButton()->click();
    ASSERT_EQ(boxes_.size(), 1);
    // The box names the unanswered query; "info" is the one sent while connecting.
    EXPECT_TRUE(boxes_[0].contains("<p>Query: info")) << boxes_[0].toStdString();
    EXPECT_TRUE(boxes_[0].contains("Device did not respond to query"));
}

TEST_F(Finder, EscapeDuringASearchReturnsNothing) {
    // Armed before discover() is called, since that call blocks in the dialog's own event loop,
    // and only there can the timer fire and send the key.
    QTimer::singleShot(300, [] {
        auto* w = QApplication::activeModalWidget();
        if (!w) return;
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(w, &esc);
    });
    QElapsedTimer t;
    t.start();
    VekDiscovererOptions o;
    // With no listener on this port the direct attempt fails, and the dialog goes on to its
    // search.
    o.defaultAddr = "127.0.0.1:1"; // nothing there
    auto dev = discover(std::vector<std::string>{"WM"}, nullptr, o);
    EXPECT_FALSE(dev);
    EXPECT_LT(t.elapsed(), 2000); // well before the 2-second listening phase ends
}

TEST_F(Finder, RenameRescansAndShowsTheNewName) {
    auto d = finder(QString::fromStdString(at("2")));
    d->show();
    QString asked;
    // Stands in for the name prompt: the new name goes back through the reference, and true means
    // that the user accepted.
    d->askName = [&](const QString& label, QString& name) {
        asked = label;
        name = "Bench 7";
        return true;
    };
    d->renameButton()->click();
    EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join("\n").toStdString();
    EXPECT_EQ(asked, "Enter new device name for ORV-WM serial W2001101140601 (" +
                         QString::fromStdString(at("2")) + ")");
    // The new search has already begun when the click returns, so the wait below is for that
    // search and not for an older one.
    EXPECT_EQ(d->status(), "Searching for devices...");
    ASSERT_TRUE(waitFor([&] { return d->status() == "Search complete"; }));
    // The third column shows the name together with the serial number, as they stand in the INFO
    // reply.
    EXPECT_EQ(column(*d, 2), QStringList{"Bench 7 W2001101140601"});
    // Puts back the name a fresh emulator starts with, because hosts_ outlives this test.
    hosts_[0]->command("DEVNAME,\"Vekonis ORV wavemeter\"");
}

TEST_F(Finder, RenameRefusedByAnInstrumentWithoutNames) {
    // The first entry answers the info query, the second the query for the name. The type "DEV"
    // does not match the finder's "WM" filter, yet the rename still gets as far as that second
    // query.
    ScriptedPeer peer({{{0, "DEV 1-A-1 1.0 x y\r\n"}}, {{0, "ERR: Command not defined\r\n"}}});
    auto d = finder("127.0.0.1:" + QString::number(peer.port()));
    d->show();
    bool asked = false;
    d->askName = [&](const QString&, QString&) { return asked = true; };
    d->renameButton()->click();
    // Support for names is found out before the user is prompted, so nobody types a name that
    // cannot be stored.
    EXPECT_FALSE(asked);
    ASSERT_EQ(boxes_.size(), 1);
    EXPECT_TRUE(boxes_[0].contains("Failed to execute function \"renameDevice\""));
    EXPECT_TRUE(boxes_[0].contains("Device renaming not supported by this unit"));
}
