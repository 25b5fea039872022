// The one reading, handed to every consumer: the measurement publishes each
// Reading once to a list of subscribers (readout, record, lock, measurement
// server, MQTT publisher, web feed, metrics); nobody replaces or chains
// another's hook, and the order of subscription does not matter.
//
// Two kinds of subscriber:
//  - on the measurement's thread (readout, record, lock): called by publish()
//    and by deliverPending(), only ever on that thread;
//  - on any thread (server, MQTT, web, metrics: consumers with threads and
//    locks of their own): called by publish() and by the watchdog, one call
//    at a time, never two at once. They must be quick (copy, swap, notify).
//
// The watchdog runs on a thread of its own on the monotonic clock: when no
// reading has been published within the freshness limit (analysis/reading.h),
// it publishes a not-good reading — `link_lost` while acquisition is on (the
// measurement's thread is waiting on the instrument), `stopped` while it is
// off — and again every second while that lasts, so that every consumer
// flips together even while the measurement's thread is blocked.
#pragma once

#include "analysis/reading.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ReadingBus {
public:
    enum class Thread { measurement, any };
    using Subscriber = std::function<void(const Reading&)>;
    using Id = std::uint64_t;
    // Monotonic nanoseconds; steady_clock unless a test injects its own.
    using MonoClock = std::function<std::int64_t()>;
    // Wall-clock seconds for the watchdog's time stamps.
    using WallClock = std::function<double()>;

    ReadingBus();
    ~ReadingBus();
    ReadingBus(const ReadingBus&) = delete;
    ReadingBus& operator=(const ReadingBus&) = delete;

    // Subscribes fn; measurement-thread subscribers are added and removed on
    // that thread only.
    Id subscribe(Subscriber fn, Thread where);
    void unsubscribe(Id id);

    // Measurement's thread: sets the reading's seq and monotonic time and
    // hands it to every subscriber.
    void publish(Reading r);
    // Any thread: the latest reading published (null before the first).
    std::shared_ptr<const Reading> latest() const;
    // Any thread: the latest display-step reading (a display step's or the
    // watchdog's; null before the first): the one the readout shows, the
    // record writes and MQTT and the web page publish.
    std::shared_ptr<const Reading> latestDisplay() const;

    // Measurement's thread: the row the latest readings were measured in
    // (the cycle hands one over on display steps, at most every
    // kSpectrumPeriodS). Any thread: the latest such row (null before).
    void publishSpectrum(std::shared_ptr<const Spectrum> s);
    std::shared_ptr<const Spectrum> latestSpectrum() const;
    static constexpr double kSpectrumPeriodS = 0.02;

    // What the watchdog judges by, set by the measurement as they change.
    void setFreshLimit(double seconds);
    void setAcquiring(bool on);
    double freshLimitS() const { return freshLimit_.load(); }
    // Any thread: whether acquisition is on, as last set.
    bool acquiring() const { return acquiring_.load(); }

    // One look of the watchdog at monotonic time nowNs: publishes the
    // not-good reading when due. True when it published. The thread calls it
    // every kWatchdogPeriod; tests call it on their own clock.
    bool checkStale(std::int64_t nowNs);
    void startWatchdog();
    void stopWatchdog();
    static constexpr int kWatchdogPeriodMs = 20;
    // While stale, the not-good reading is published again this often.
    static constexpr double kRepeatS = 1.0;

    // Measurement's thread: hands the watchdog's latest verdict, if any came
    // since that thread last published or delivered, to its subscribers (the
    // readout shows "instrument not answering" while the link is restored).
    void deliverPending();

    void setClocks(MonoClock mono, WallClock wall);
    std::int64_t monoNow() const { return mono_(); }
    static std::int64_t steadyNs();

private:
    struct Entry {
        Id id;
        Subscriber fn;
    };
    void deliverAny(const Reading& r);
    void storeLatest(const Reading& r);

    MonoClock mono_;
    WallClock wall_;
    std::vector<Entry> onMeasurement_;
    Id nextId_ = 1;

    // Serialises deliveries to any-thread subscribers (publish, watchdog) and
    // guards their list and the watchdog's bookkeeping.
    mutable std::mutex deliverMutex_;
    std::vector<Entry> onAny_;
    std::uint64_t seq_ = 0;
    std::uint64_t displaySeq_ = 0;
    std::int64_t lastPublishNs_ = 0;         // the measurement's last reading
    std::int64_t lastVerdictNs_ = 0;         // the watchdog's last not-good reading
    bool stale_ = false;                     // the watchdog has spoken since lastPublishNs_
    std::shared_ptr<const Reading> verdict_; // its latest, for deliverPending
    std::uint64_t deliveredVerdictSeq_ = 0;  // measurement thread's view of it

    mutable std::mutex latestMutex_; // held for a pointer copy only
    std::shared_ptr<const Reading> latest_;
    std::shared_ptr<const Reading> latestDisplay_;
    std::shared_ptr<const Spectrum> spectrum_;

    std::atomic<double> freshLimit_{2.0};
    std::atomic<bool> acquiring_{false};

    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool watchStop_ = false;
    std::thread watchdog_;
};
