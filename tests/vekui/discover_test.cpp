// Discovery against a small loopback network of emulators: 127.A.B.2 and .3
// answer datagrams (ORV), .4 is a PKS that answers datagrams, .5 answers only
// TCP (found by the prefix scan), .6 accepts TCP but never answers INFO.
#include "emuhost.h"

#include "vekui/vekdiscover.h"

#include <gtest/gtest.h>

#include <QUdpSocket>

#include <algorithm>
#include <map>

namespace {

int freeUdpPort() {
    ensureApp();
    QUdpSocket s;
    s.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return s.localPort();
}

class Discover : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string p = loopbackPrefix();
        udpPort_ = freeUdpPort();
        const std::string udp = std::to_string(udpPort_);
        auto start = [&](const std::string& host, std::vector<std::string> extra) {
            hosts_.push_back(std::make_unique<EmuHost>(p + "." + host, extra));
        };
        start("2", {"--discovery", "--discovery-port", udp});
        start("3", {"--discovery", "--discovery-port", udp});
        start("4", {"--pks", "--discovery", "--discovery-port", udp});
        start("5", {});
        start("6", {"--discovery", "--discovery-port", udp});
        for (const auto& h : hosts_)
            ASSERT_TRUE(h->ok()) << h->addr();
        hosts_[4]->command("emu,stall,1000");
        hosts_[1]->command("DEVNAME,\"Lab B\"");
    }
    static void TearDownTestSuite() { hosts_.clear(); }

    static std::string at(const std::string& host) { return loopbackPrefix() + "." + host; }

    static VekEthNet net() { return {{at("1")}, {at("2"), at("3"), at("4"), at("5"), at("6")}}; }

    // Every result of a whole network search, in order.
    static std::vector<VekFound> all(const VekFilter& filter,
                                     const std::optional<std::string>& name = std::nullopt) {
        auto s = find_eth(filter, name, {}, udpPort_, net());
        std::vector<VekFound> out;
        while (auto r = s->next())
            out.push_back(*r);
        return out;
    }

    static std::map<std::string, int> countByAddress(const std::vector<VekFound>& v) {
        std::map<std::string, int> m;
        for (const auto& f : v)
            ++m[f.addr];
        return m;
    }

    static inline std::vector<std::unique_ptr<EmuHost>> hosts_;
    static inline int udpPort_ = 0;
};

const VekFilter kWmDev = std::vector<std::string>{"WM", "DEV"};

} // namespace

TEST_F(Discover, ListsEachInstrumentOnceAndFilterHidesThePks) {
    const auto found = all(kWmDev);
    const std::map<std::string, int> expect{{at("2"), 1}, {at("3"), 1}, {at("5"), 1}};
    EXPECT_EQ(countByAddress(found), expect);
    // The datagram answerers come first, from the listening phase; .5 only
    // from the scan, which does not try .2 and .3 again (else they would be
    // listed twice).
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[2].addr, at("5"));
    const auto lab = std::find_if(found.begin(), found.end(),
                                  [](const VekFound& f) { return f.addr == at("3"); });
    ASSERT_NE(lab, found.end());
    EXPECT_EQ(lab->info, "ORV-WM 7802-ORV-2 0.5.6 Lab B W2001101140601");
}

TEST_F(Discover, NoFilterListsThePksAndNameMatchesAnywhere) {
    const auto found = all(std::nullopt);
    const std::map<std::string, int> expect{{at("2"), 1}, {at("3"), 1}, {at("4"), 1}, {at("5"), 1}};
    EXPECT_EQ(countByAddress(found), expect); // .6 never answers INFO: not listed

    const auto byName = all(std::nullopt, std::string("Lab B"));
    ASSERT_EQ(byName.size(), 1u);
    EXPECT_EQ(byName[0].addr, at("3"));
    // The name is any part of the INFO text, the device type included.
    EXPECT_EQ(countByAddress(all(std::nullopt, std::string("PKS 7803"))),
              (std::map<std::string, int>{{at("4"), 1}}));
}

TEST_F(Discover, AbortStopsAtTheNextStep) {
    int calls = 0;
    bool stop = false;
    auto s = find_eth(
        kWmDev, std::nullopt,
        [&] {
            ++calls;
            return stop;
        },
        udpPort_, net());
    ASSERT_TRUE(s->next().has_value());
    stop = true;
    const int before = calls;
    EXPECT_THROW(s->next(), SearchAborted);
    EXPECT_EQ(calls, before + 1); // asked once more, and nothing tried after
}

TEST_F(Discover, CheckConnectionCases) {
    EXPECT_FALSE(check_connection(at("6"), std::nullopt, std::nullopt)); // silent
    EXPECT_FALSE(check_connection(at("4"), kWmDev, std::nullopt));       // PKS filtered out
    EXPECT_FALSE(check_connection(at("9"), std::nullopt, std::nullopt)); // nobody there
    const auto pks = check_connection(at("4"), std::vector<std::string>{"PKS"}, std::nullopt);
    ASSERT_TRUE(pks);
    EXPECT_EQ(pks->info, "PKS 7803-PKS-1 1.2.0 Vekonis PKS P1001101140601");
}

TEST(DiscoverGuard, RealInterfacesAreRefusedInATestRun) {
    // This process is a marked test run (tests/testenv.cpp).
    ASSERT_STREQ(std::getenv("VEKWAVE_TEST_RUN"), "1");
    const char* saved = std::getenv("VEKWAVE_DISCOVERY_ADDRESSES");
    const std::string keep = saved ? saved : "";
    ::unsetenv("VEKWAVE_DISCOVERY_ADDRESSES");
    try {
        find_eth(std::nullopt);
        ADD_FAILURE() << "the real search started";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("refused in a test run"), std::string::npos)
            << e.what();
    }
    ::setenv("VEKWAVE_DISCOVERY_ADDRESSES", "127.0.0.2, 10.1.2.3", 1);
    EXPECT_THROW(defaultEthNet(), std::runtime_error);
    ::setenv("VEKWAVE_DISCOVERY_ADDRESSES", "127.0.0.2,127.0.0.3", 1);
    const VekEthNet n = defaultEthNet();
    EXPECT_EQ(n.own, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(n.broadcast, (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
    // Explicit addresses outside loopback are refused as well.
    EXPECT_THROW(find_eth(std::nullopt, std::nullopt, {}, 7802,
                          VekEthNet{{"192.168.1.7"}, {"255.255.255.255"}})
                     ->next(),
                 std::runtime_error);
    if (saved)
        ::setenv("VEKWAVE_DISCOVERY_ADDRESSES", keep.c_str(), 1);
    else
        ::unsetenv("VEKWAVE_DISCOVERY_ADDRESSES");
}
