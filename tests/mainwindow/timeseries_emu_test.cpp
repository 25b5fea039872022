// The time-series window in the running program on orvemu: the panel's
// λ(t) button opens it and its points arrive; the measurement server's
// "fast" command reaches its "Fast" box; with a drifting laser, its Allan view
// and vekwave-stats on the record file written in the same run agree.
#include "tools_rig.h"

#include "mainwindow/widgethandlers.h"
#include "measureui/wmwidget.h"
#include "server/wmserver.h"
#include "timeseries/allanview.h"
#include "timeseries/timewindow.h"

#include "qtapp.h"

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QPushButton>

#include <cmath>
#include <map>
#include <optional>
#include <sstream>

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

int freePort() {
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0)) return 0;
    return s.serverPort();
}

// Runs the event loop (and so the measurement cycle) until done() or the
// deadline; the result of done().
template <typename F> bool runUntil(F done, int deadlineMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < deadlineMs)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

WmTimeWindow* openTimeWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<WmTimeWindow*>(w); t && t->isVisible()) return t;
    return nullptr;
}

// A client of the measurement server, talking while the event loop runs.
struct PeerClient {
    QTcpSocket s;
    bool connect(int port) {
        s.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
        return runUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    std::string ask(const std::string& request) {
        s.write(QByteArray::fromStdString(request + "\n"));
        s.flush();
        QByteArray reply;
        runUntil(
            [&] {
                reply += s.readAll();
                return reply.endsWith('\n');
            },
            10000);
        return reply.trimmed().toStdString();
    }
};

struct Session {
    ToolsRig rig;
    std::unique_ptr<WmServer> server;
    int serverPort = 0;
    explicit Session(const QStringList& emuArgs = {}) : rig(false, 3, emuArgs) {
        if (!rig.ok()) return;
        rig.wmv.server_address = "127.0.0.1";
        rig.wmv.server_port = freePort();
        server = startServer(rig.wmv, wmserver::makeWidgetHandlers(rig.wmv));
        if (!server) return;
        serverPort = rig.wmv.server_port;
        WmServer* s = server.get();
        rig.wmv.w->setServerPoll([s] { s->runQueued(); });
        s->start();
    }
    ~Session() {
        if (WmTimeWindow* t = openTimeWindow()) t->close();
        if (server) server->stop(); // its thread reads the widget's bus
        if (rig.wmv.w) rig.wmv.w->setServerPoll({});
        rig.wmv.recfile.reset();
        server.reset();
        rig.wmv.wms = nullptr;
    }
    bool ok() const { return server != nullptr; }
    WmWidget& panel() { return *rig.wmv.w; }
};

} // namespace

TEST(TimeSeriesEmu, PanelButtonOpensTheWindowAndTheServersFastReachesItsBox) {
    Session s;
    ASSERT_TRUE(s.ok());
    PeerClient c;
    ASSERT_TRUE(c.connect(s.serverPort));
    EXPECT_EQ(c.ask("start").rfind("OK", 0), 0u);
    ASSERT_TRUE(s.rig.wmv.acquire);

    ASSERT_TRUE(runUntil([&] { return s.rig.wmv.wavelength > 0.0; }, 20000));
    s.rig.wmv.units = "nm vac";
    s.panel().timeSeriesButton->click();
    WmTimeWindow* win = openTimeWindow();
    ASSERT_NE(win, nullptr);
    WmTimeWidget* tw = win->widget();
    EXPECT_TRUE(s.rig.wmv.timeseries);
    // The measurement cycle hands it its readings; the first at time 0.
    ASSERT_TRUE(runUntil([&] { return tw->store().size() >= 20; }, 20000));
    EXPECT_DOUBLE_EQ(tw->store().x()[0], 0.0);
    // The value field starts at the reading in the window's unit (nm vac),
    // which is the laser's vacuum wavelength.
    ASSERT_EQ(tw->Yunits(), "nm vac");
    EXPECT_NEAR(tw->centreBox->value(), s.rig.emu->truth().vacnm, 0.002);

    EXPECT_FALSE(tw->fastBox->isChecked());
    EXPECT_EQ(c.ask("fast,1").rfind("OK", 0), 0u);
    EXPECT_TRUE(s.rig.wmv.fastmode);
    EXPECT_TRUE(runUntil([&] { return tw->fastBox->isChecked(); }, 3000));
    EXPECT_EQ(c.ask("fast,0").rfind("OK", 0), 0u);
    EXPECT_TRUE(runUntil([&] { return !tw->fastBox->isChecked(); }, 3000));
    EXPECT_FALSE(s.rig.wmv.fastmode);

    // The button again closes it and stops the points.
    s.panel().timeSeriesButton->click();
    EXPECT_FALSE(s.rig.wmv.timeseries);
    EXPECT_TRUE(runUntil([] { return openTimeWindow() == nullptr; }, 3000));
}

namespace {

// vekwave-stats' table: tau -> (n, oadev); its summary lines on standard error.
struct StatsRun {
    std::map<double, std::pair<int, double>> table;
    std::string err;
    std::optional<double> summary(const std::string& name) const {
        const std::string key = "# " + name + " ";
        const auto at = err.find(key);
        if (at == std::string::npos) return std::nullopt;
        return std::stod(err.substr(at + key.size()));
    }
};

StatsRun runStats(const QStringList& args) {
    QProcess p;
    p.start(QString(VEK_BIN_DIR) + "/vekwave-stats", args);
    p.waitForFinished(60000);
    StatsRun r;
    r.err = p.readAllStandardError().toStdString();
    std::istringstream in(p.readAllStandardOutput().toStdString());
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string tau, n, adev, oadev;
        std::getline(ls, tau, '\t');
        std::getline(ls, n, '\t');
        std::getline(ls, adev, '\t');
        std::getline(ls, oadev, '\t');
        if (!oadev.empty()) r.table[std::stod(tau)] = {std::stoi(n), std::stod(oadev)};
    }
    return r;
}

} // namespace

TEST(TimeSeriesEmu, AllanViewAndVekwaveStatsOnTheRecordAgree) {
    // The instrument's own timing (exposure and transfer): readings some
    // milliseconds apart, as at the bench.
    Session s({"--timing", "real"});
    ASSERT_TRUE(s.ok());
    // A laser drifting by tens of picometres over 90 s: about a picometre
    // per second now.
    ASSERT_EQ(s.rig.emu->command("emu,laserdrift,30"), "OK");
    Wmv& v = s.rig.wmv;
    v.units = "nm vac";
    v.interval = 0.0; // a record line at every step, as the time series gets
    v.avgcount = 1;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("allan.dat"));
    s.panel().askRecordFile = [&](const QString&) { return path; };
    s.panel().StartStop();
    ASSERT_TRUE(v.acquire);
    ASSERT_TRUE(runUntil([&] { return v.wavelength > 0.0; }, 20000));
    // Both start and stop together: the record's lines are the window's
    // points.
    s.panel().recordBox->click();
    ASSERT_TRUE(v.record);
    s.panel().timeSeriesButton->click();
    WmTimeWindow* win = openTimeWindow();
    ASSERT_NE(win, nullptr);
    WmTimeWidget* tw = win->widget();
    tw->allan->scaleBox->setCurrentIndex(1); // pm
    ASSERT_TRUE(runUntil(
        [&] { return tw->store().size() >= 2000 && tw->allan->result().points.size() >= 6; },
        120000))
        << tw->store().size() << " readings";
    s.panel().recordBox->click();
    s.panel().timeSeriesButton->click();
    ASSERT_FALSE(v.record);
    // The view's result for all of them: readings whose time moved on (a
    // step without a new measurement repeats the last one's time, and its
    // record line repeats the reading's time and value).
    std::size_t readings = 0;
    double last = -1.0;
    for (double t : tw->store().x())
        if (t > last) {
            ++readings;
            last = t;
        }
    ASSERT_TRUE(runUntil([&] { return tw->allan->result().used == readings; }, 10000))
        << tw->allan->result().used << " of " << readings;
    const timeseries::AllanResult view = tw->allan->result();
    ASSERT_GE(view.points.size(), 6u);
    EXPECT_EQ(view.scaleUnit, "pm");
    ASSERT_TRUE(view.drift && view.stdev);
    EXPECT_GT(std::fabs(*view.drift), 0.1); // pm/s: the laser drifts

    const StatsRun stats =
        runStats({"--absolute", "--tau0", QString::number(view.tau0, 'g', 17), path});
    ASSERT_FALSE(stats.table.empty()) << stats.err;
    EXPECT_NE(stats.err.find("# " + std::to_string(readings) + " readings"), std::string::npos)
        << stats.err;
    // The same readings at the same millisecond times on the same grid: the
    // same terms at every averaging time, and the same deviations, spread and
    // drift (with the wavelength's sign in pm) but for the file's six
    // decimals of the reading.
    for (const timeseries::AllanPoint& p : view.points) {
        const auto it = stats.table.lower_bound(p.tau * (1 - 1e-4));
        ASSERT_NE(it, stats.table.end()) << "tau " << p.tau << "\n" << stats.err;
        ASSERT_NEAR(it->first, p.tau, 1e-4 * p.tau); // printed with six digits
        EXPECT_EQ(it->second.first, static_cast<int>(p.n)) << "tau " << p.tau;
        EXPECT_NEAR(it->second.second, p.sigma, 1e-3 * p.sigma) << "tau " << p.tau;
    }
    const auto sd = stats.summary("standard deviation");
    const auto drift = stats.summary("drift");
    ASSERT_TRUE(sd && drift) << stats.err;
    EXPECT_NEAR(*sd, *view.stdev, 1e-3 * *view.stdev);
    EXPECT_NEAR(*drift, *view.drift, 1e-3 * std::fabs(*view.drift));
}
