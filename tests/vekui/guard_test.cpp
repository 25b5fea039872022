// The suite's discovery guard: every registered test runs as a marked test run
// with loopback-only discovery addresses. Reads the tests' properties back
// from CTest itself.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

// Asks CTest for its list of tests, collects each test's ENVIRONMENT entries and checks the run
// marker and the discovery addresses in them.
TEST(DiscoveryGuard, EveryTestRunsWithLoopbackDiscoveryAddresses) {
    QProcess ctest;
    ctest.setWorkingDirectory(VEK_BUILD_DIR);
    // This option only lists the tests and runs none, so the guard does not start itself again.
    ctest.start(VEK_CTEST, {"--show-only=json-v1"});
    ASSERT_TRUE(ctest.waitForFinished(60000));
    const auto doc = QJsonDocument::fromJson(ctest.readAllStandardOutput());
    const QJsonArray tests = doc.object().value("tests").toArray();
    // A failed call or unreadable JSON gives an empty array, and the loop below would then pass
    // without checking anything.
    ASSERT_GT(tests.size(), 5);
    for (const auto& t : tests) {
        const QJsonObject test = t.toObject();
        const QString name = test.value("name").toString();
        QStringList env;
        for (const auto& p : test.value("properties").toArray())
            if (p.toObject().value("name").toString() == "ENVIRONMENT")
                for (const auto& v : p.toObject().value("value").toArray())
                    env << v.toString();
        EXPECT_TRUE(env.contains("VEKWAVE_TEST_RUN=1")) << name.toStdString();
        QStringList addresses;
        for (const auto& e : env)
            if (e.startsWith("VEKWAVE_DISCOVERY_ADDRESSES="))
                addresses = e.mid(e.indexOf('=') + 1).split(',');
        // Catches a missing variable only. One set to nothing splits into a single empty string,
        // which passes here but fails the "127." check below.
        ASSERT_FALSE(addresses.isEmpty()) << name.toStdString();
        for (const auto& a : addresses)
            EXPECT_TRUE(a.trimmed().startsWith("127."))
                << name.toStdString() << " " << a.toStdString();
    }
}
