// The one reading: every subscriber gets each reading once, whatever the
// order of subscription; the watchdog says link_lost (or stopped) when no
// reading comes in time, again every second while that lasts, and never
// while readings keep coming. Clocks are injected: no sleeps.
#include "measure/readingbus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t kMs = 1'000'000;

struct Rig {
    std::int64_t now = 1000 * kMs;
    ReadingBus bus;
    std::vector<Reading> any, onThread;
    Rig() {
        bus.setClocks([this] { return now; }, [] { return 1.7e9; });
        bus.setFreshLimit(1.2);
        bus.setAcquiring(true);
        bus.subscribe([this](const Reading& r) { any.push_back(r); }, ReadingBus::Thread::any);
        bus.subscribe([this](const Reading& r) { onThread.push_back(r); },
                      ReadingBus::Thread::measurement);
    }
    void publishGood(double raw) {
        Reading r;
        r.reason = ReadingReason::good;
        r.rawNm = raw;
        r.lineWidthPm = 1.0;
        r.time = 1.7e9;
        bus.publish(r);
    }
};

TEST(ReadingBus, EverySubscriberGetsEachReadingOnceInOrder) {
    Rig rig;
    std::vector<std::uint64_t> late;
    const auto id = rig.bus.subscribe([&](const Reading& r) { late.push_back(r.seq); },
                                      ReadingBus::Thread::any);
    for (int i = 0; i < 3; ++i)
        rig.publishGood(780.0 + i);
    rig.bus.unsubscribe(id);
    rig.publishGood(790.0);
    ASSERT_EQ(rig.any.size(), 4u);
    ASSERT_EQ(rig.onThread.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rig.any[i].seq, i + 1);
        EXPECT_EQ(rig.onThread[i].seq, i + 1);
        EXPECT_DOUBLE_EQ(*rig.onThread[i].rawNm, rig.any[i].rawNm.value());
    }
    EXPECT_EQ(late, (std::vector<std::uint64_t>{1, 2, 3}));
    ASSERT_TRUE(rig.bus.latest());
    EXPECT_DOUBLE_EQ(*rig.bus.latest()->rawNm, 790.0);
}

TEST(ReadingBus, WatchdogSaysLinkLostWhenNoReadingComesInTime) {
    Rig rig;
    EXPECT_FALSE(rig.bus.checkStale(rig.now + 5000 * kMs)) << "nothing published yet";
    rig.publishGood(780.0);
    // Readings keep coming: never stale.
    for (int i = 0; i < 10; ++i) {
        rig.now += 500 * kMs;
        EXPECT_FALSE(rig.bus.checkStale(rig.now));
        rig.publishGood(780.0);
    }
    const std::size_t before = rig.any.size();
    rig.now += 1200 * kMs;
    EXPECT_FALSE(rig.bus.checkStale(rig.now)) << "at the limit, not beyond it";
    rig.now += 1;
    ASSERT_TRUE(rig.bus.checkStale(rig.now));
    ASSERT_EQ(rig.any.size(), before + 1);
    const Reading& lost = rig.any.back();
    EXPECT_EQ(lost.reason, ReadingReason::link_lost);
    EXPECT_FALSE(lost.rawNm);
    EXPECT_FALSE(lost.lineWidthPm);
    EXPECT_FALSE(valueIn(lost, Unit::thz));
    EXPECT_TRUE(lost.display);
    EXPECT_EQ(rig.bus.latest()->reason, ReadingReason::link_lost);
    // The measurement's thread is away: its subscribers hear of it when it
    // comes back, once.
    EXPECT_EQ(rig.onThread.size(), before);
    rig.bus.deliverPending();
    rig.bus.deliverPending();
    ASSERT_EQ(rig.onThread.size(), before + 1);
    EXPECT_EQ(rig.onThread.back().reason, ReadingReason::link_lost);
    // Said again every second while it lasts, not on every look.
    rig.now += 500 * kMs;
    EXPECT_FALSE(rig.bus.checkStale(rig.now));
    rig.now += 500 * kMs;
    EXPECT_TRUE(rig.bus.checkStale(rig.now));
    // A reading again: good at once, and the watchdog quiet.
    rig.publishGood(781.0);
    EXPECT_TRUE(rig.any.back().good());
    EXPECT_FALSE(rig.bus.checkStale(rig.now + 100 * kMs));
    // A verdict the measurement's thread never saw is not handed to it
    // after a newer reading.
    const std::size_t n = rig.onThread.size();
    rig.bus.deliverPending();
    EXPECT_EQ(rig.onThread.size(), n);
}

TEST(ReadingBus, WatchdogSaysStoppedWhileAcquisitionIsOff) {
    Rig rig;
    rig.publishGood(780.0);
    rig.bus.setAcquiring(false);
    rig.now += 2000 * kMs;
    ASSERT_TRUE(rig.bus.checkStale(rig.now));
    EXPECT_EQ(rig.any.back().reason, ReadingReason::stopped);
}

TEST(ReadingBus, WatchdogThreadSpeaksWhileTheMeasurementIsBlocked) {
    ReadingBus bus; // steady clock
    bus.setFreshLimit(0.05);
    bus.setAcquiring(true);
    std::atomic<int> lost{0};
    bus.subscribe(
        [&](const Reading& r) {
            if (r.reason == ReadingReason::link_lost) ++lost;
        },
        ReadingBus::Thread::any);
    Reading r;
    r.reason = ReadingReason::good;
    r.rawNm = 780.0;
    bus.publish(r);
    bus.startWatchdog();
    // This thread "blocks in a link read"; the watchdog's own thread speaks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lost.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    bus.stopWatchdog();
    EXPECT_GE(lost.load(), 1);
}

TEST(Freshness, LimitIsTheLongerOfIntervalAndOneMeasurementPlusGrace) {
    const struct {
        double interval, exposureMs, expect;
    } cases[] = {
        {0.0, 1.0, 0.001 + kTransferS + kFreshGraceS}, {0.2, 1.0, 0.2 + kFreshGraceS},
        {0.0, 400.0, 0.4 + kTransferS + kFreshGraceS}, {5.0, 400.0, 5.0 + kFreshGraceS},
        {-1.0, -3.0, kTransferS + kFreshGraceS},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(freshLimit(c.interval, c.exposureMs), c.expect, 1e-12)
            << c.interval << " s, " << c.exposureMs << " ms";
}

} // namespace
