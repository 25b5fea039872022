// vekwave --headless against orvemu and Debian's mosquitto, with no display
// variables at all: it serves wave, records, publishes readings that match
// the server's answers, keeps its status retained (and "offline" after
// SIGTERM or SIGKILL), and ends with status 0 on SIGTERM with every record
// line complete. Without an address it says so in one line and exits 2.
#include "e2e_support.h"

#include "support/mosquitto_broker.h"
#include "support/orvemu_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// vekwave --headless with the given extra arguments; the environment has no
// DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM.
std::unique_ptr<QProcess> startHeadless(const QString& dir, const QStringList& args,
                                        const char* config = "; built-in defaults\n") {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(v);
    env.insert("HOME", dir);
    env.insert("XDG_CONFIG_HOME", dir + "/config");
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(dir);
    p->setStandardOutputFile(dir + "/vekwave.out");
    p->setStandardErrorFile(dir + "/vekwave.err");
    p->setProgram(QStringLiteral(VEK_BIN_DIR "/vekwave"));
    // A configuration file of comments only: the built-in defaults (a named
    // file that does not exist is refused).
    QFile cfg(dir + "/defaults.cfg");
    if (cfg.open(QIODevice::WriteOnly)) cfg.write(config);
    cfg.close();
    p->setArguments(QStringList{"--headless", "-c", dir + "/defaults.cfg"} + args);
    p->start();
    p->waitForStarted(10000);
    return p;
}

std::string fileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

std::string payloadOf(const std::string& line, const std::string& topic) {
    return line.rfind(topic + " ", 0) == 0 ? line.substr(topic.size() + 1) : std::string();
}

std::string retained(int port, const std::string& topic) {
    Subscriber s(port, topic, 1, 3);
    const auto lines = s.lines(10s);
    return lines.empty() ? std::string() : payloadOf(lines.front(), topic);
}

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return cond();
}

// The value of a value reply "OK: hh:mm:ss.t <value>".
double replyValue(const std::string& reply) {
    const std::size_t sp = reply.rfind(' ');
    return sp == std::string::npos ? NAN : std::strtod(reply.c_str() + sp + 1, nullptr);
}

class Headless : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(emu.ok());
        ASSERT_TRUE(broker.running());
        dir = tmp.path();
    }
    QStringList args(int serverPort, const QString& record) const {
        return {"-ip",      "127.0.0.1",
                "-p",       QString::number(emu.port()),
                "-ps",      QString::number(serverPort),
                "-pa",      "127.0.0.1",
                "--record", record,
                "--mqtt",   QString("127.0.0.1:%1").arg(broker.port())};
    }
    std::string output() const {
        return fileText(dir + "/vekwave.out") + fileText(dir + "/vekwave.err");
    }

    OrvemuProcess emu{1};
    MosquittoBroker broker;
    QTemporaryDir tmp;
    QString dir;
};

} // namespace

TEST_F(Headless, ServesRecordsPublishesAndEndsInOrderOnSigterm) {
    const int serverPort = freePort();
    const QString record = dir + "/run.dat";
    auto p = startHeadless(dir, args(serverPort, record));
    e2e::LineClient c;
    ASSERT_TRUE(waitFor([&] { return c.connectTo(serverPort); }, 30s)) << output();
    const std::string wave = c.ask("wave");
    ASSERT_EQ(wave.rfind("OK: ", 0), 0u) << wave << output();

    // Readings arrive as JSON; the last one before "stop" is the server's
    // last measurement.
    const std::string serial = "W2001101140601";
    const std::string topic = "vekwave/" + serial;
    std::string last;
    std::string lastVac, lastTHz, lastRaw;
    {
        Subscriber sub(broker.port(), topic + "/reading", 1000000, 3);
        std::this_thread::sleep_for(1500ms);
        ASSERT_EQ(c.ask("stop"), "OK:\n");
        // At once: last serves a reading only while it is fresh.
        lastVac = c.ask("last,nm vac");
        lastTHz = c.ask("last,THz");
        lastRaw = c.ask("last,nm raw");
        const auto lines = sub.lines(20s);
        ASSERT_GT(lines.size(), 3u) << output();
        last = payloadOf(lines.back(), topic + "/reading");
    }
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(last)).object();
    ASSERT_FALSE(o.isEmpty()) << last;
    EXPECT_EQ(o["serial"].toString().toStdString(), serial);
    EXPECT_NEAR(o["nm_vac"].toDouble(), replyValue(lastVac), 1e-6) << lastVac;
    EXPECT_NEAR(o["THz"].toDouble(), replyValue(lastTHz), 1e-6) << lastTHz;
    EXPECT_NEAR(o["nm_raw"].toDouble(), replyValue(lastRaw), 1e-6) << lastRaw;
    // Seconds after the stop the reading is no longer served as current.
    EXPECT_EQ(c.ask("last"), "ERR: no valid measurement: stopped\n");
    EXPECT_EQ(retained(broker.port(), topic + "/status"), "online");
    const QJsonObject info =
        QJsonDocument::fromJson(QByteArray::fromStdString(retained(broker.port(), topic + "/info")))
            .object();
    EXPECT_EQ(info["serial"].toString().toStdString(), serial);

    ASSERT_EQ(c.ask("start"), "OK:\n");
    std::this_thread::sleep_for(1s);
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    ASSERT_TRUE(p->waitForFinished(20000)) << output();
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 0) << output();
    EXPECT_EQ(retained(broker.port(), topic + "/status"), "offline");

    // Every record line complete: a header, then lines of five fields.
    const std::string text = fileText(record);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream in(text);
    std::string line;
    int data = 0;
    while (std::getline(in, line)) {
        if (line.rfind("Time\t", 0) == 0) continue;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 4) << line;
        ++data;
    }
    EXPECT_GT(data, 5) << output();
    EXPECT_NE(output().find("MQTT: connected to broker"), std::string::npos) << output();
}

TEST_F(Headless, KilledServiceIsOfflineOnTheBroker) {
    auto p = startHeadless(dir, args(freePort(), dir + "/k.dat"));
    const std::string status = "vekwave/W2001101140601/status";
    ASSERT_TRUE(waitFor([&] { return retained(broker.port(), status) == "online"; }, 30s))
        << output();
    ::kill(static_cast<pid_t>(p->processId()), SIGKILL);
    p->waitForFinished(10000);
    EXPECT_TRUE(waitFor([&] { return retained(broker.port(), status) == "offline"; }, 15s));
}

TEST_F(Headless, WithoutAnAddressOneLineAndStatusTwo) {
    auto p = startHeadless(dir, {});
    ASSERT_TRUE(p->waitForFinished(20000));
    EXPECT_EQ(p->exitCode(), 2);
    const std::string err = fileText(dir + "/vekwave.err");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("--headless needs the instrument's address"), std::string::npos) << err;
}

// A password file that gives no password is a configuration error like any
// other: one line naming it, status 2, before the instrument is connected.
TEST_F(Headless, UnreadablePasswordFileIsStatusTwo) {
    const QString empty = dir + "/empty_password";
    {
        QFile f(empty);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const std::string cases[] = {(dir + "/no_such_file").toStdString(), empty.toStdString(),
                                 dir.toStdString()};
    for (const std::string& file : cases) {
        SCOPED_TRACE(file);
        const std::string cfg = "[publish]\nmqtt_host = 127.0.0.1\nmqtt_username = lab\n"
                                "mqtt_password_file = " +
                                file + "\n";
        auto p = startHeadless(dir, {"-ip", "127.0.0.1", "-p", QString::number(freePort())},
                               cfg.c_str());
        ASSERT_TRUE(p->waitForFinished(20000));
        EXPECT_EQ(p->exitCode(), 2) << output();
        const std::string err = fileText(dir + "/vekwave.err");
        EXPECT_NE(err.find("cannot read a password from \"" + file + "\""), std::string::npos)
            << err;
        EXPECT_EQ(output().find("Attempting to connect"), std::string::npos) << output();
    }
}

namespace {

// GET path from 127.0.0.1:port; the body, or "" when the request failed.
std::string httpGet(int port, const std::string& path) {
    e2e::LineClient c;
    if (!c.connectTo(port)) return {};
    if (!c.send("GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")) return {};
    // HTTP/1.0: the server closes after the answer; read until then.
    const std::string all = c.readFor(10.0);
    const std::size_t body = all.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : all.substr(body + 4);
}

QJsonObject json(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// The value of a sample line "name value" in a /metrics text; NaN when absent.
double metric(const std::string& text, const std::string& name) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + " ", 0) == 0) return std::strtod(line.c_str() + name.size(), nullptr);
    return NAN;
}

} // namespace

// One reading, every consumer: after a single measurement while stopped, the
// server's value in each unit, /api/reading, the MQTT message and /metrics
// carry the same numbers to the last printed digit; once the reading is
// older than the freshness limit, all of them say "stopped" together.
TEST_F(Headless, EveryConsumerTellsTheSameReading) {
    const int serverPort = freePort();
    const int webPort = freePort();
    QStringList a = args(serverPort, dir + "/run.dat");
    a << "--http" << QString("127.0.0.1:%1").arg(webPort);
    auto p = startHeadless(dir, a);
    e2e::LineClient c;
    ASSERT_TRUE(waitFor([&] { return c.connectTo(serverPort); }, 30s)) << output();
    ASSERT_TRUE(waitFor([&] { return c.ask("wave").rfind("OK: ", 0) == 0; }, 20s)) << output();
    ASSERT_EQ(c.ask("stop"), "OK:\n");
    // Stopped for longer than the freshness limit: every consumer says so.
    const auto stoppedEverywhere = [&] {
        const QJsonObject r = json(httpGet(webPort, "/api/reading"));
        return c.ask("last") == "ERR: no valid measurement: stopped\n" &&
               r["reason"].toString() == "stopped" &&
               metric(httpGet(webPort, "/metrics"), "vekwave_reading_good") == 0.0;
    };
    ASSERT_TRUE(waitFor(stoppedEverywhere, 5s)) << output();

    // Every reading message for 6 s; measurements while stopped, the last of
    // them well inside that time (the subscriber long connected by then).
    Subscriber sub(broker.port(), "vekwave/+/reading", 100000, 6);
    QElapsedTimer since;
    since.start();
    std::string wave;
    while (since.elapsed() < 4000) {
        wave = c.ask("wave");
        std::this_thread::sleep_for(300ms); // the pace of a script, not a synchronisation
    }
    ASSERT_EQ(wave.rfind("OK: ", 0), 0u) << wave;
    // One measurement, then every consumer asked before it is older than
    // the freshness limit; on a loaded machine the asking may take longer,
    // and then the program rightly says "stopped": measured once more.
    std::string reply[5];
    QJsonObject web;
    std::string metrics;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (attempt > 0) {
            ASSERT_EQ(c.ask("wave").rfind("OK: ", 0), 0u);
        }
        int k = 0;
        for (const char* unit : {"nm vac", "air", "nm_raw", "THz", "c"})
            reply[k++] = c.ask(std::string("last,") + unit);
        web = json(httpGet(webPort, "/api/reading"));
        metrics = httpGet(webPort, "/metrics");
        const bool allGood =
            std::all_of(std::begin(reply), std::end(reply),
                        [](const std::string& r) { return r.rfind("OK: ", 0) == 0; }) &&
            web["good"].toBool() && metric(metrics, "vekwave_reading_good") == 1.0;
        if (allGood) break;
    }
    QJsonObject mqtt; // the message of the same reading
    for (const std::string& line : sub.lines(20s)) {
        const QJsonObject o = json(line.substr(line.find(' ') + 1));
        if (o["time"] == web["time"]) mqtt = o;
    }
    ASSERT_FALSE(mqtt.isEmpty()) << "no MQTT message of the reading at "
                                 << web["time"].toString().toStdString();
    ASSERT_TRUE(web["good"].toBool()) << QJsonDocument(web).toJson().toStdString();
    ASSERT_TRUE(mqtt["good"].toBool());
    const char* keys[] = {"nm_vac", "nm_air", "nm_raw", "THz", "cm-1"};
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(keys[k]);
        char printed[64];
        std::snprintf(printed, sizeof printed, "%f", web[keys[k]].toDouble());
        EXPECT_EQ(reply[k].substr(reply[k].rfind(' ') + 1), std::string(printed) + "\n");
        EXPECT_EQ(mqtt[keys[k]].toDouble(), web[keys[k]].toDouble());
    }
    EXPECT_EQ(mqtt["time"], web["time"]);
    EXPECT_EQ(mqtt["width_pm"], web["width_pm"]);
    EXPECT_EQ(mqtt["uncertainty_pm"], web["uncertainty_pm"]);
    EXPECT_EQ(metric(metrics, "vekwave_reading_good"), 1.0);
    EXPECT_NEAR(metric(metrics, "vekwave_wavelength_vacuum_meters"),
                web["nm_vac"].toDouble() * 1e-9, 1e-18);

    // Its width and uncertainty through the server (each request measures
    // once more while stopped: compared with that reading's JSON).
    const std::string width = c.ask("width,nm vac");
    const QJsonObject afterWidth = json(httpGet(webPort, "/api/reading"));
    char printed[64];
    std::snprintf(printed, sizeof printed, "%f", afterWidth["width_pm"].toDouble());
    EXPECT_EQ(width.substr(width.rfind(' ') + 1), std::string(printed) + "\n");

    // Older than the freshness limit: stopped everywhere again.
    ASSERT_TRUE(waitFor(stoppedEverywhere, 5s)) << output();
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    p->waitForFinished(10000);
}

// A record file that cannot be opened does not end the service: it measures,
// serves and publishes, says once that recording stopped, shows it on every
// consumer (the server's reading, /api/reading, MQTT, /metrics with the lines
// lost counted) and resumes by itself once the folder can be made. The
// folder's place is taken by a regular file, which blocks it for root too.
TEST_F(Headless, RecordingThatCannotBeOpenedIsRetriedAndSeenEverywhere) {
    const int serverPort = freePort();
    const int webPort = freePort();
    const QString blocked = dir + "/rec";
    {
        QFile f(blocked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a file where the folder should be\n");
    }
    const QString record = blocked + "/run.dat";
    QStringList a = args(serverPort, record);
    a << "--http" << QString("127.0.0.1:%1").arg(webPort);
    auto p = startHeadless(dir, a);
    e2e::LineClient c;
    ASSERT_TRUE(waitFor([&] { return c.connectTo(serverPort); }, 30s)) << output();
    ASSERT_TRUE(waitFor([&] { return c.ask("wave").rfind("OK: ", 0) == 0; }, 20s)) << output();
    EXPECT_EQ(p->state(), QProcess::Running);

    // Lines lost and counted while the file cannot be opened.
    ASSERT_TRUE(waitFor(
        [&] {
            return metric(httpGet(webPort, "/metrics"), "vekwave_record_lines_not_written_total") >=
                   2.0;
        },
        10s))
        << output();
    const std::string metrics = httpGet(webPort, "/metrics");
    EXPECT_EQ(metric(metrics, "vekwave_recording"), 0.0) << metrics;
    EXPECT_FALSE(json(httpGet(webPort, "/api/reading"))["recording"].toBool(true));
    const std::string reading = c.ask("reading");
    ASSERT_EQ(reading.rfind("OK: {", 0), 0u) << reading;
    EXPECT_FALSE(json(reading.substr(4))["recording"].toBool(true)) << reading;
    {
        Subscriber sub(broker.port(), "vekwave/+/reading", 1, 10);
        const auto lines = sub.lines(15s);
        ASSERT_FALSE(lines.empty()) << output();
        const QJsonObject o = json(lines.front().substr(lines.front().find(' ') + 1));
        ASSERT_TRUE(o["recording"].isBool()) << lines.front();
        EXPECT_FALSE(o["recording"].toBool());
    }
    EXPECT_FALSE(QFileInfo::exists(record));

    // The folder can be made again: recording resumes within the retry time.
    ASSERT_TRUE(QFile::remove(blocked));
    ASSERT_TRUE(waitFor(
        [&] { return metric(httpGet(webPort, "/metrics"), "vekwave_recording") == 1.0; }, 15s))
        << output();
    ASSERT_TRUE(waitFor(
        [&] {
            const std::string text = fileText(record);
            return std::count(text.begin(), text.end(), '\n') >= 4;
        },
        15s))
        << output();
    EXPECT_TRUE(json(httpGet(webPort, "/api/reading"))["recording"].toBool(false));
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    ASSERT_TRUE(p->waitForFinished(15000));
    EXPECT_EQ(p->exitCode(), 0) << output();

    const std::string out = output();
    const auto count = [&out](const std::string& what) {
        int n = 0;
        for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Recording stopped: cannot open " + record.toStdString()), 1) << out;
    EXPECT_EQ(count("Recording resumed"), 1) << out;
    // The file: header, the stamp that marks the gap, then whole data lines.
    const std::string text = fileText(record);
    std::istringstream in(text);
    std::string header, stamp, line;
    std::getline(in, header);
    std::getline(in, stamp);
    EXPECT_EQ(header.rfind("Time\t", 0), 0u) << text;
    EXPECT_EQ(stamp.find('\t'), std::string::npos) << text;
    EXPECT_EQ(stamp.size(), std::string("26-03-15 00:12:04.118532").size()) << text;
    while (std::getline(in, line))
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 4) << line;
}
