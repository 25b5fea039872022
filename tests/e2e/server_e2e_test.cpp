// End to end: orvemu, vekwave offscreen with its measurement server on
// 127.0.0.1, and clients speaking the server's protocol. One vekwave process
// serves the whole suite; the tests run in the order written (die last).
#include "e2e_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

// The system's Python when there is one (a version manager's shim can take
// seconds to start), else the one on the PATH.
QString python3() {
    return QFile::exists("/usr/bin/python3") ? QString("/usr/bin/python3") : QString("python3");
}

using namespace e2e;
using Clock = std::chrono::steady_clock;

constexpr double kC = 299792.458; // nm THz
const std::regex kValueReply(R"(OK: \d\d:\d\d:\d\d\.\d (-?\d+\.\d{6})\n)");

class ServerE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "server_e2e_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        dir_ = new QTemporaryDir();
        emu_ = new OrvemuProcess(11);
        if (!emu_->ok()) return;
        serverPort_ = freePort();
        app_ = new Vekwave(dir_->path(), emu_->port(), serverPort_);
        client_ = new LineClient();
        const auto end = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < end && app_->running() && !client_->connectTo(serverPort_))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        connected_ = app_->running() && client_->ask("help\n", 3).rfind("vekwave running", 0) == 0;
    }
    static void TearDownTestSuite() {
        delete client_;
        delete app_; // stops vekwave by pid when die did not end it
        delete emu_;
        delete dir_;
        client_ = nullptr;
        app_ = nullptr;
        emu_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(emu_ && emu_->ok()) << "orvemu did not start";
        ASSERT_TRUE(connected_) << "vekwave's server did not answer\n" << app_->output();
        ASSERT_TRUE(app_->running()) << app_->output();
    }

    // One request from a real client that sends it and half-closes at once
    // (nc -N, socat, Python's shutdown(SHUT_WR)); the client's output.
    static std::string halfClosedRequest(const QString& program, const QString& request) {
        const QString port = QString::number(serverPort_);
        QString script;
        if (program == "nc")
            script = "printf '" + request + "\\n' | nc -N 127.0.0.1 " + port;
        else if (program == "socat")
            script = "echo " + request + " | socat - TCP:127.0.0.1:" + port;
        else
            script = "" + python3() +
                     " -c \"import socket\ns = socket.create_connection(('127.0.0.1', " + port +
                     "))\ns.sendall(b'" + request +
                     "\\n')\ns.shutdown(socket.SHUT_WR)\nd = b''\nwhile True:\n"
                     "    b = s.recv(65536)\n    if not b: break\n    d += b\n"
                     "print(d.decode(), end='')\"";
        QProcess p;
        p.start("sh", {"-c", script});
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished(2000);
        }
        return p.readAllStandardOutput().toStdString();
    }
    // 20 requests from each of the three clients all answered with a value.
    static void halfClosingClients(const QString& request) {
        const std::pair<const char*, const char*> clients[] = {
            {"nc", "netcat-openbsd"}, {"socat", "socat"}, {"python3", "python3"}};
        for (const auto& [program, package] : clients) {
            // A real-client check that did not run is a check that did not happen.
            ASSERT_FALSE(QStandardPaths::findExecutable(program).isEmpty())
                << program << " is missing: install the package " << package
                << " (scripts/setup does)";
            int answered = 0;
            std::string last;
            for (int i = 0; i < 20; ++i) {
                last = halfClosedRequest(program, request);
                answered += std::regex_match(last, kValueReply) ? 1 : 0;
            }
            EXPECT_EQ(answered, 20) << program << ", last reply: " << last;
        }
    }

    static std::string ask(const std::string& request, int lines = 1) {
        return client_->ask(request, lines);
    }
    // Asks "wave" until it answers a value (a good reading), at most 15 s:
    // after a change of exposure or fit mode a few cycles may be judged not
    // good, and the server says so rather than serve the old value. Every
    // other reply meanwhile is the error with its reason.
    static std::string awaitGoodReading() {
        const std::regex notGood(R"(ERR: no valid measurement: [a-z_]+\n)");
        const auto end = Clock::now() + std::chrono::seconds(15);
        std::string reply;
        do {
            reply = ask("wave\n");
            if (std::regex_match(reply, kValueReply)) return reply;
            EXPECT_TRUE(std::regex_match(reply, notGood)) << reply;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (Clock::now() < end);
        return reply;
    }
    // The value of a value reply, or NaN.
    static double valueOf(const std::string& reply) {
        std::smatch m;
        if (!std::regex_match(reply, m, kValueReply)) return std::nan("");
        return std::stod(m[1]);
    }
    static OrvemuProcess::Truth truth() {
        const auto t = emu_->truth();
        EXPECT_TRUE(t.valid);
        return t;
    }

    static QTemporaryDir* dir_;
    static OrvemuProcess* emu_;
    static Vekwave* app_;
    static LineClient* client_;
    static int serverPort_;
    static bool connected_;
};

QTemporaryDir* ServerE2E::dir_ = nullptr;
OrvemuProcess* ServerE2E::emu_ = nullptr;
Vekwave* ServerE2E::app_ = nullptr;
LineClient* ServerE2E::client_ = nullptr;
int ServerE2E::serverPort_ = 0;
bool ServerE2E::connected_ = false;

TEST_F(ServerE2E, LastBeforeAnyMeasurementIsAnError) {
    EXPECT_EQ(ask("last\n"), "ERR: no valid measurement\n");
}

TEST_F(ServerE2E, HelpHasThreeLines) {
    const std::string help = ask("help\n", 3);
    std::istringstream in(help);
    std::string l1, l2, l3;
    std::getline(in, l1);
    std::getline(in, l2);
    std::getline(in, l3);
    EXPECT_EQ(l1, "vekwave running wavemeter W2001101140601");
    EXPECT_TRUE(std::regex_match(
        l2, std::regex(R"(Wavelength range \d+\.\d to \d+\.\d+nm, difference \d+\.\dnm)")))
        << l2;
    EXPECT_EQ(l3, "Valid commands: start, stop, wave, spectrum, exposure, peak, fast, twod, drift, "
                  "close, die, kill");
}

TEST_F(ServerE2E, StartThenWaveMatchesTheLaser) {
    ASSERT_EQ(ask("start\n"), "OK:\n");
    EXPECT_EQ(ask("start\n"), "ERR: already running\n");
    const double vac = truth().vacnm;
    std::string reply;
    double value = std::nan("");
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
        reply = ask("wave,nm vac\n");
        value = valueOf(reply);
        if (std::fabs(value - vac) < 0.001) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(std::regex_match(reply, kValueReply)) << reply;
    EXPECT_NEAR(value, vac, 0.001) << reply;
}

TEST_F(ServerE2E, WaveInRequestedUnits) {
    const double vac = truth().vacnm;
    EXPECT_NEAR(valueOf(ask("wave,THz\n")), kC / vac, 1e-3);
    EXPECT_NEAR(valueOf(ask("wave,thz\n")), kC / vac, 1e-3);
    EXPECT_NEAR(valueOf(ask("wave, CM-1\n")), 1e7 / vac, 0.02);
    EXPECT_NEAR(valueOf(ask("wave,c\n")), 1e7 / vac, 0.02);
    // not a unit: the display unit (nm vac)
    EXPECT_NEAR(valueOf(ask("wave,furlong\n")), vac, 0.001);
    EXPECT_NEAR(valueOf(ask(" WAVE \n")), vac, 0.001);
    EXPECT_NEAR(valueOf(ask("last\n")), vac, 0.001);
}

TEST_F(ServerE2E, WidthAndUncertainty) {
    const double width = valueOf(ask("width\n"));
    EXPECT_GT(width, 0.0);
    EXPECT_LT(width, 100.0); // pm
    const double unc = valueOf(ask("uncert\n"));
    EXPECT_GT(unc, 0.0);
    EXPECT_LT(unc, 1.0);
    const double thz = valueOf(ask("width,THz\n"));
    EXPECT_GT(thz, 0.0); // a magnitude
    EXPECT_LT(thz, 1.0);
}

TEST_F(ServerE2E, SpectrumHasOneLinePerColumn) {
    ASSERT_TRUE(client_->send("spectrum\n"));
    std::string reply = client_->readLines(2593, 30);
    reply += client_->readFor(0.3); // nothing else may follow
    ASSERT_EQ(reply.rfind("OK:\n", 0), 0u);
    EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 2593);
    std::istringstream in(reply.substr(4));
    double prev = 0, wl = 0, counts = 0;
    int rows = 0;
    bool rising = true;
    while (in >> wl >> counts) {
        if (rows++ > 0 && wl <= prev) rising = false;
        prev = wl;
    }
    EXPECT_EQ(rows, 2592);
    EXPECT_TRUE(rising);
}

TEST_F(ServerE2E, PeakIsAtTheLaserSpot) {
    const std::string reply = ask("peak\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(reply, m, std::regex(R"(OK: (\d+)\t(\d+)\n)"))) << reply;
    const double column = truth().col;
    EXPECT_NEAR(std::stod(m[1]), column, 5.0);
    EXPECT_GT(std::stoi(m[2]), 300);
    EXPECT_LT(std::stoi(m[2]), 4096);
}

TEST_F(ServerE2E, Exposure) {
    EXPECT_TRUE(std::regex_match(ask("exposure\n"), std::regex(R"(OK: \d+\.\d\d\n)")));
    EXPECT_EQ(ask("exposure,fixed\n"), "OK:\n");
    EXPECT_EQ(ask("exposure,5\n"), "OK:\n");
    const std::string five = ask("exposure\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(five, m, std::regex(R"(OK: (\d+\.\d\d)\n)"))) << five;
    EXPECT_LE(std::stod(m[1]), 5.0);
    EXPECT_GT(std::stod(m[1]), 4.8);
    // "Auto" is not the keyword, and nan or inf are no exposure: refused, nothing changes
    for (const char* notANumber : {"exposure,Auto\n", "exposure,nan\n", "exposure,inf\n",
                                   "exposure,-inf\n", "exposure,5ms\n"})
        EXPECT_EQ(ask(notANumber), "ERR: Unable to process requested exposure setting\n")
            << notANumber;
    EXPECT_EQ(ask("exposure\n"), five);
    EXPECT_EQ(ask("exposure,auto\n"), "OK:\n");
}

TEST_F(ServerE2E, FlagsAnswerOk) {
    for (const char* r : {"twod,0\n", "twod\n", "twod, 1\n", "drift,0\n", "drift,1\n", "fast\n",
                          "fast,TRUE\n", "fast,0\n"})
        EXPECT_EQ(ask(r), "OK:\n") << r;
    const std::string w = awaitGoodReading();
    EXPECT_TRUE(std::regex_match(w, kValueReply)) << w;
}

TEST_F(ServerE2E, TwoClientsOneClosing) {
    LineClient second;
    ASSERT_TRUE(second.connectTo(serverPort_));
    EXPECT_EQ(second.ask("help\n", 3).rfind("vekwave running wavemeter", 0), 0u);
    EXPECT_TRUE(second.send("close\n"));
    EXPECT_TRUE(second.waitClosed(10));
    const std::string w = awaitGoodReading();
    EXPECT_TRUE(std::regex_match(w, kValueReply)) << w;
}

TEST_F(ServerE2E, ClientHangingUpIsForgotten) {
    {
        LineClient gone;
        ASSERT_TRUE(gone.connectTo(serverPort_));
        EXPECT_FALSE(gone.ask("exposure\n").empty());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    awaitGoodReading();
    const std::string last = ask("last\n");
    EXPECT_TRUE(std::regex_match(last, kValueReply)) << last;
    // the closed connection is dropped, not answered as an empty request on every tick
    EXPECT_EQ(app_->output().find("invalid request ||"), std::string::npos);
}

TEST_F(ServerE2E, LongAndDoubleRequests) {
    EXPECT_EQ(ask(std::string(300, 'x'), 2), "ERR: invalid command\nERR: invalid command\n");
    EXPECT_EQ(client_->readFor(0.2), "");
    EXPECT_EQ(ask("bogus\n"), "ERR: invalid command\n");
}

TEST_F(ServerE2E, HalfClosingClientsGetEveryReplyWhileRunning) {
    halfClosingClients("wave");
}

TEST_F(ServerE2E, StopThenWaveMeasuresOnce) {
    EXPECT_EQ(ask("stop\n"), "OK:\n");
    EXPECT_EQ(ask("stop\n"), "ERR: not running\n");
    EXPECT_TRUE(std::regex_match(ask("wave\n"), kValueReply));
    EXPECT_NEAR(valueOf(ask("wave\n")), truth().vacnm, 0.002);
}

TEST_F(ServerE2E, HalfClosingClientsGetEveryReplyWhileStopped) {
    halfClosingClients("wave");
    // a start sent by a half-closing client is carried out and answered
    EXPECT_EQ(halfClosedRequest("nc", "start"), "OK:\n");
    EXPECT_EQ(halfClosedRequest("socat", "stop"), "OK:\n");
    EXPECT_EQ(halfClosedRequest("python3", "stop"), "ERR: not running\n");
}

TEST_F(ServerE2E, DieEndsTheProgramWithStatusZero) {
    ASSERT_TRUE(client_->send("die\n"));
    const auto status = app_->waitExit(1.0);
    ASSERT_TRUE(status.has_value()) << "vekwave still running 1 s after die";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(client_->waitClosed(2));
}

} // namespace
