// The hand-over of readings from the measurement's thread to the publisher's
// sender thread: a bounded single-producer/single-consumer ring of
// preallocated slots.
//
// The producer (the cycle's thread) fills the next free slot in place
// (a publish::Reading assigned member by member keeps its strings' capacity,
// so once every slot has been used no reading allocates) and commits it; a
// full ring refuses the slot, and the caller drops and counts the reading:
// nothing waits and nothing grows. The consumer (the sender thread) reads the
// oldest slot in place and releases it.
//
// Waking: the producer takes no lock and makes no system call in the usual
// case. A consumer that expects more readings soon naps (napFor: a short
// timed wait nobody needs to end); only a consumer that sleeps (sleepFor:
// an atomic flag, checked by the producer after the slot is committed) is
// woken by commitWrite(), which then takes the consumer's mutex for an
// instant to notify it. The flag and the indices are sequentially
// consistent, so either the producer sees the sleeper or the sleeper sees
// the new slot.
#pragma once

#include "publish/readingjson.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace publish {

class ReadingRing {
public:
    struct Slot {
        Reading reading;
        // When it was handed over (steady clock): the sender drops a reading
        // that waited too long rather than send it late.
        std::chrono::steady_clock::time_point offered;
    };

    explicit ReadingRing(std::size_t count = 256) : slots_(count ? count : 1) {}
    ReadingRing(const ReadingRing&) = delete;
    ReadingRing& operator=(const ReadingRing&) = delete;

    std::size_t capacity() const { return slots_.size(); }
    // Readings committed and not yet released.
    std::size_t size() const {
        return static_cast<std::size_t>(head_.load(std::memory_order_acquire) -
                                        tail_.load(std::memory_order_acquire));
    }

    // Producer: the slot to fill, or null when the ring is full.
    Slot* beginWrite() {
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) >= slots_.size()) return nullptr;
        return &slots_[head % slots_.size()];
    }
    // Producer: the slot from beginWrite() is ready; wakes a sleeping consumer.
    void commitWrite() {
        head_.fetch_add(1, std::memory_order_seq_cst);
        if (sleeping_.load(std::memory_order_seq_cst)) notify();
    }

    // Consumer: the oldest reading, or null when the ring is empty.
    Slot* front() {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (head_.load(std::memory_order_acquire) == tail) return nullptr;
        return &slots_[tail % slots_.size()];
    }
    // Consumer: done with front().
    void pop() { tail_.fetch_add(1, std::memory_order_release); }

    // Consumer: sleeps until a reading is committed, wake() is called or
    // `timeout` passes.
    void sleepFor(std::chrono::microseconds timeout) { wait(timeout, true); }
    // Consumer: waits `timeout` or until wake() is called; a reading
    // committed meanwhile does not end it.
    void napFor(std::chrono::microseconds timeout) { wait(timeout, false); }
    // Any thread: ends the consumer's current or next wait.
    void wake() {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
        cv_.notify_all();
    }

private:
    void wait(std::chrono::microseconds timeout, bool wakeOnReading) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wakeOnReading) sleeping_.store(true, std::memory_order_seq_cst);
        if (!woken_ && !(wakeOnReading && head_.load(std::memory_order_seq_cst) !=
                                              tail_.load(std::memory_order_relaxed)))
            cv_.wait_for(lock, timeout);
        woken_ = false;
        sleeping_.store(false, std::memory_order_relaxed);
    }
    void notify() {
        { std::lock_guard<std::mutex> lock(mutex_); }
        cv_.notify_all();
    }

    std::vector<Slot> slots_;
    alignas(64) std::atomic<std::uint64_t> head_{0}; // next slot to fill (producer)
    alignas(64) std::atomic<std::uint64_t> tail_{0}; // oldest slot in use (consumer)
    alignas(64) std::atomic<bool> sleeping_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false; // under mutex_
};

} // namespace publish
