// A connection to an MQTT broker on libmosquitto's own network thread, as an
// MQTT 5 client (MQTT 5 requesters' response topic and correlation data
// reach the command handler; 3.1.1 clients work unchanged).
//
// Nothing here blocks the caller's thread beyond a short lock: publish()
// queues a message (QoS 0) for the network thread, or drops it and counts it
// when the broker is not connected or the queue is full. The queue is kept
// short (maxQueued, 64 messages: tens of ms at the measurement's rate), so
// that a broker or subscriber slower than the readings makes readings
// dropped and counted rather than late by seconds; the publisher's sender
// waits for room (backlog()) before it hands on a reading. The socket's send
// buffer is kept small for the same reason (a stalled broker fills it
// first). The network thread
// reconnects by itself, backing off from 1 s to 10 s, and on every connection
// sends "online" retained on the status topic (the broker's last will sends
// "offline" for a program that dies), the retained messages set with
// setRetained, and subscribes the command topic. Its reports and the commands
// it receives wait in queues for the caller's thread (takeLog, takeCommands),
// so that nothing is printed or handled on the network thread.
//
// The network thread runs from start() on, before the first connection
// attempt: a broker that is not there yet (the usual case at boot) is tried
// again and again until it appears.
//
// Commands wait in a queue of at most Options::maxCommands (kMaxCommands,
// 256); one that arrives while that many wait is dropped and counted, so that
// a flood of commands costs a bounded amount of memory whatever the caller
// takes. A payload longer than Options::maxCommandBytes is kept only up to
// that length and marked too long. A command published retained, or an empty
// one (a retained message being cleared), is never handed on: a retained
// "die" would otherwise end every start of the service. It is counted, and
// reported in the log at most five times in ten seconds.
//
// stop() returns within its time-out whatever the broker does: a broker that
// does not take the disconnection in time (stalled, its socket full) has the
// network thread cancelled.
#pragma once

#include "analysis/logsafe.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace publish {

// Commands that wait for the caller at most; more are dropped and counted.
inline constexpr std::size_t kMaxCommands = 256;

class MqttClient {
public:
    struct Options {
        std::string host;
        int port = 1883;
        std::string clientId;
        std::string username;                   // empty: no login
        std::optional<std::string> password;    // with username
        std::string cafile;                     // not empty: TLS with this CA
        std::string statusTopic;                // retained "online" / "offline", last will
        std::string commandTopic;               // empty: no commands
        int keepalive = 20;                     // s
        std::size_t maxQueued = 64;             // messages waiting for the network thread
        std::size_t maxCommands = kMaxCommands; // commands waiting for the caller
        std::size_t maxCommandBytes = 0;        // longer payloads are cut (0: no limit)
    };

    explicit MqttClient(Options options);
    ~MqttClient(); // stop() with a short wait
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Sets up the connection and starts the network thread. False with
    // `error` when the settings cannot be used (TLS file, library); a broker
    // that is absent is no error: the thread keeps trying.
    bool start(std::string& error);
    // Called once on the network thread, at the first connection (before
    // start(): e.g. to lower that thread's priority).
    void setOnNetworkThread(std::function<void()> f) { onNetworkThread_ = std::move(f); }

    // Queues one message (QoS 0, not retained). False when it was dropped.
    bool publish(const std::string& topic, const std::string& payload);
    // A retained message (QoS 1), sent now when connected and again after
    // every reconnection.
    void setRetained(const std::string& topic, const std::string& payload);

    // Orderly end: "offline" retained on the status topic, disconnect, the
    // network thread joined. Waits at most `wait` for the broker.
    void stop(std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

    // Reports of the network thread since the last call, one line each.
    std::vector<std::string> takeLog();
    // A command received: its text, and for an MQTT 5 requester where the
    // reply goes (response topic, empty: the default reply topic) with the
    // correlation data to send back. A payload longer than maxCommandBytes
    // is cut to that length and tooLong is set.
    struct Command {
        std::string payload;
        std::string responseTopic;
        std::string correlation;
        bool tooLong = false;
    };
    // The oldest command waiting, moved into `out`; false when none waits.
    bool takeCommand(Command& out);
    // What became of the messages on the command topic.
    struct CommandCounts {
        std::uint64_t received = 0; // live commands: queued, or dropped for want of room
        std::uint64_t dropped = 0;  // not queued: maxCommands were waiting
        std::uint64_t ignored = 0;  // retained or empty: never handed on
        std::size_t waiting = 0;    // in the queue now
        std::size_t peak = 0;       // the most that ever waited at once
    };
    CommandCounts commandCounts() const;
    // The broker has acknowledged the subscription to the command topic (on
    // the current connection).
    bool subscribed() const { return subscribed_; }
    // Queues a reply (QoS 0) on topic, with correlation data when not empty.
    bool reply(const std::string& topic, const std::string& payload,
               const std::string& correlation);

    bool connected() const { return connected_; }
    // Messages publish() refused, or accepted and lost with a broken link.
    std::uint64_t dropped() const { return dropped_; }
    // Messages publish() accepted.
    std::uint64_t queued() const { return static_cast<std::uint64_t>(queued_.load()); }
    // Messages publish() accepted and not lost: published.
    std::uint64_t published() const {
        const std::int64_t p = queued_.load() - lost_.load();
        return p > 0 ? static_cast<std::uint64_t>(p) : 0;
    }
    // Messages accepted and not yet written to the broker's socket.
    std::size_t backlog() const { return static_cast<std::size_t>(waiting()); }
    std::size_t maxQueued() const { return opt_.maxQueued; }
    std::uint64_t connections() const { return connections_; }
    std::string address() const;

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* msg,
                          const struct mqtt5__property* props);
    void log(std::string line);
    void sendRetained();

    Options opt_;
    std::function<void()> onNetworkThread_;
    mosquitto* mosq_ = nullptr;
    bool threadRunning_ = false;
    std::atomic<bool> connected_{false};
    std::atomic<bool> subscribed_{false};
    int subscribeMid_ = 0; // network thread: the subscription's message id
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> dropped_{0};
    // Flow control: readings accepted by publish(), messages written to the
    // broker (the few retained ones included, so the difference is a bound),
    // and those counted lost with a broken link.
    std::atomic<std::int64_t> queued_{0};
    std::atomic<std::int64_t> sent_{0};
    std::atomic<std::int64_t> lost_{0};
    std::int64_t waiting() const; // queued, not yet written, not lost
    std::atomic<std::uint64_t> connections_{0};
    int lastRefusal_ = 0;       // network thread: the last refusal reported
    bool lossReported_ = false; // network thread

    // Lines about ignored commands (network thread) and failed replies
    // (caller's thread): five in ten seconds, the rest counted.
    LogLimiter ignoredLog_{5, 10.0};
    LogLimiter replyLog_{5, 10.0};

    mutable std::mutex mutex_; // the queues, their counts, the retained messages, disconnected_
    std::condition_variable cv_;
    // The connection ended since the last one was made (the clean end that
    // stop() waits for is one made after its own request).
    bool disconnected_ = false;
    std::vector<std::string> log_;
    std::deque<Command> commands_;
    CommandCounts commandCounts_; // `waiting` is commands_.size()
    std::map<std::string, std::string> retained_;
};

} // namespace publish
