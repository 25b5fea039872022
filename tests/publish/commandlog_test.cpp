// Commands received over MQTT that are not commands reach the log as short
// printable lines, a few a second with a count of the rest, whatever their
// payloads hold: a 2 MB payload with escape sequences and line feeds, and a
// burst of fifty. Against Debian's mosquitto broker on a loopback port.
#include "../server/fake_handlers.h"
#include "support/mosquitto_broker.h"

#include "core/wmv.h"
#include "publish/publisher.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

const std::string kTopic = "vekwave/W2001";

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout,
             const std::function<void()>& each) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        each();
        if (cond()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return cond();
}

// mosquitto_pub with its payload from a file (-f), or one message per line of
// its standard input (-l).
bool publishFile(int port, const QString& file) {
    QProcess p;
    p.start("mosquitto_pub", {"-h", "127.0.0.1", "-p", QString::number(port), "-t",
                              QString::fromStdString(kTopic + "/cmd"), "-q", "1", "-f", file});
    return p.waitForFinished(20000) && p.exitCode() == 0;
}
bool publishLines(int port, const std::string& lines) {
    QProcess p;
    p.start("mosquitto_pub", {"-h", "127.0.0.1", "-p", QString::number(port), "-t",
                              QString::fromStdString(kTopic + "/cmd"), "-q", "1", "-l"});
    if (!p.waitForStarted(10000)) return false;
    p.write(lines.data(), static_cast<qint64>(lines.size()));
    p.closeWriteChannel();
    return p.waitForFinished(20000) && p.exitCode() == 0;
}

TEST(MqttCommandLog, HostilePayloadsGiveBoundedPrintableLines) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running()) << "install Debian's mosquitto (scripts/setup)";
    Wmv wmv;
    wmv.serial = "W2001";
    wmv.wmversion = 0x026;
    wmv.publish.host = "127.0.0.1";
    wmv.publish.port = broker.port();
    wmv.publish.commands = PublishConfig::Commands::All;
    FakeHandlers handlers(wmv);
    std::ostringstream out;
    publish::Publisher pub(wmv, &handlers, out);
    ASSERT_TRUE(pub.start()) << out.str();
    ASSERT_TRUE(waitFor([&] { return pub.connected(); }, 10s, [&] { pub.poll(); })) << out.str();
    std::this_thread::sleep_for(300ms); // the subscription on its way

    QTemporaryDir dir;
    const QString big = dir.filePath("big.txt");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        std::string payload = "\x1b[2J\x1b[31mwave\nOK: forged\n";
        payload += std::string(2 << 20, 'A');
        f.write(payload.data(), static_cast<qint64>(payload.size()));
    }
    ASSERT_TRUE(publishFile(broker.port(), big));
    std::string burst;
    for (int i = 0; i < 50; ++i)
        burst += "\x1b[31mnosuch" + std::to_string(i) + "\n";
    ASSERT_TRUE(publishLines(broker.port(), burst));

    // 50 invalid requests, and the big one (refused as too long, its line
    // within the same limit): each either a log line or counted as dropped.
    const std::regex shownLine("^(vekwave MQTT: invalid request \\||MQTT: command \\|.*\\| on "
                               "vekwave/W2001/cmd refused: too long).*");
    const std::regex leftLine(
        "^vekwave MQTT: ([0-9]+) more invalid requests dropped from the log$");
    const std::regex note("\\(([0-9]+) similar messages? dropped\\)$");
    int shown = 0;
    long long left = 0;
    const auto tally = [&] {
        shown = 0;
        left = 0;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_match(line, shownLine)) {
                ++shown;
                if (std::regex_search(line, m, note)) left += std::stoll(m[1]);
            } else if (std::regex_match(line, m, leftLine)) {
                left += std::stoll(m[1]);
            }
        }
        return shown + left >= 50;
    };
    EXPECT_TRUE(waitFor(tally, 30s, [&] { pub.poll(); })) << out.str().substr(0, 4000);
    EXPECT_GE(shown + left, 50);
    EXPECT_LE(shown + left, 51);
    EXPECT_GE(shown, 10);
    EXPECT_LT(out.str().size(), 20000u); // not the 2 MB payload
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
        EXPECT_LE(line.size(), 200u);
        for (const char ch : line) {
            const auto c = static_cast<unsigned char>(ch);
            EXPECT_TRUE(c >= 0x20 && c < 0x7f) << line;
        }
    }
    EXPECT_NE(out.str().find("invalid request |\\x1b[31mnosuch"), std::string::npos)
        << out.str().substr(0, 2000);
    EXPECT_EQ(out.str().find(std::string(100, 'A')), std::string::npos);
    EXPECT_TRUE(handlers.calls.empty());
}

} // namespace
