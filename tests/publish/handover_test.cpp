// The hand-over of readings from the measurement's thread to the publisher's
// sender: the ring keeps every reading it accepts, in order, and refuses
// (never waits) when full; and offering a reading allocates nothing on the
// measurement's thread once the ring's slots have been used once. This
// executable replaces the global operator new to count the calls each thread
// makes.
#include "support/mosquitto_broker.h"

#include "core/wmv.h"
#include "core/wmvreading.h"
#include "publish/publisher.h"
#include "publish/readingring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

namespace {
thread_local std::size_t tlAllocations = 0; // operator new calls by this thread
} // namespace

void* operator new(std::size_t n) {
    ++tlAllocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    ++tlAllocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

using namespace std::chrono_literals;

namespace {

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

} // namespace

// A producer and a consumer thread through a small ring: every reading the
// ring accepted comes out once and in order; a full ring refuses.
TEST(ReadingRing, KeepsOrderAndRefusesWhenFull) {
    publish::ReadingRing ring(8);
    EXPECT_EQ(ring.capacity(), 8u);
    for (int i = 0; i < 8; ++i) {
        publish::ReadingRing::Slot* s = ring.beginWrite();
        ASSERT_NE(s, nullptr);
        s->reading.row = i;
        ring.commitWrite();
    }
    EXPECT_EQ(ring.beginWrite(), nullptr);
    EXPECT_EQ(ring.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        ASSERT_NE(ring.front(), nullptr);
        EXPECT_EQ(ring.front()->reading.row, i);
        ring.pop();
    }
    EXPECT_EQ(ring.front(), nullptr);

    constexpr int kOffers = 100000;
    std::vector<int> accepted, received;
    accepted.reserve(kOffers);
    received.reserve(kOffers);
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        for (;;) {
            if (publish::ReadingRing::Slot* s = ring.front()) {
                received.push_back(s->reading.row);
                ring.pop();
            } else if (done) {
                if (!ring.front()) return;
            } else {
                ring.sleepFor(5ms);
            }
        }
    });
    // Offers until kOffers were accepted; the refused ones are skipped.
    for (int i = 0; accepted.size() < static_cast<std::size_t>(kOffers); ++i) {
        if (publish::ReadingRing::Slot* s = ring.beginWrite()) {
            s->reading.row = i;
            ring.commitWrite();
            accepted.push_back(i);
        }
    }
    done = true;
    ring.wake();
    consumer.join();
    EXPECT_EQ(received, accepted);
}

// After warm-up (every slot used once), offering readings — good ones and
// not-good ones — makes no allocation on the calling thread.
TEST(PublisherHandover, NoAllocationOnTheMeasurementThreadPerReading) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.running());
    Wmv wmv;
    wmv.serial = "W2001-with-a-long-serial-name"; // longer than a short string's buffer
    wmv.wmversion = 0x026;
    wmv.wavelength = 780.2412345678;
    wmv.last_good_time = 1700000000.0;
    wmv.reading_reason = ReadingReason::good;
    wmv.publish.host = "127.0.0.1";
    wmv.publish.port = broker.port();
    wmv.publish.every = PublishConfig::Every::Measurement;
    std::ostringstream out;
    publish::Publisher pub(wmv, nullptr, out);
    std::int64_t nowNs = 1'000'000'000;
    Reading reading;      // filled in place, as the cycle fills its own
    pub.setMaxDelay(60s); // a busy test machine may delay the sender, not make it drop
    ASSERT_TRUE(pub.start()) << out.str();
    ASSERT_TRUE(waitFor(
        [&] {
            pub.poll();
            return pub.connected();
        },
        10s))
        << out.str();

    // One reading: a good one, or every tenth not good (said at once, since
    // its clock has moved on by more than the interval).
    int step = 0;
    auto offerOne = [&] {
        ++step;
        nowNs += 2'000'000'000;
        if (step % 10 == 0) {
            wmv.reading_reason = ReadingReason::no_signal;
        } else {
            wmv.reading_reason = ReadingReason::good;
            *wmv.last_good_time += 0.001;
            wmv.wavelength += 1e-7;
        }
        fillReading(wmv, reading);
        reading.display = true;
        reading.monoNs = nowNs;
        pub.onReading(reading);
    };
    // Warm-up: more than the ring holds, in batches the sender drains.
    while (pub.offered() < 3 * pub.ringCapacity()) {
        for (int i = 0; i < 50; ++i)
            offerOne();
        ASSERT_TRUE(waitFor([&] { return pub.pending() == 0; }, 10s));
    }
    ASSERT_GT(pub.published(), pub.ringCapacity());

    constexpr int kOffers = 5000;
    const std::uint64_t offered0 = pub.offered();
    const std::size_t before = tlAllocations;
    for (int i = 0; i < kOffers; ++i)
        offerOne();
    const std::size_t allocations = tlAllocations - before;
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(pub.offered() - offered0, static_cast<std::uint64_t>(kOffers));
    ASSERT_TRUE(waitFor([&] { return pub.settled(); }, 10s));
    // The offers went through the ring (not all dropped at the door).
    EXPECT_GT(pub.published(), static_cast<std::uint64_t>(3 * pub.ringCapacity()) + 100);
    pub.finish();
}
