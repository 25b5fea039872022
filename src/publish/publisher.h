// The MQTT publisher of the measurement: readings on <topic>/reading, the
// retained status ("online"/"offline", last will) and identity (<topic>/info),
// and, unless mqtt_commands is no, the measurement server's commands on
// <topic>/cmd answered on <topic>/cmd/reply (an MQTT 5 requester: on its
// response topic, with its correlation data). With mqtt_commands = read only
// the commands that do not steer are carried out; the others are answered
// "ERR: not permitted" (the TCP server's words), and a burst of them is one
// log line and, once it has passed, one line with the count. Who may publish
// on the command topic at all is the broker's access list: a subscriber never
// learns who sent a message.
//
// Commands wait in MqttClient's queue (at most kMaxCommands, 256; the rest
// are dropped and counted, with retained and empty ones, in the log at most
// every 10 s and in the status tip); each poll() carries out at most
// kCommandBudget (8) of them, the rest wait for the next tick, so a flood of
// commands never holds up the measurement's thread for more than a few.
//
// Every reading carries its state ("good", "reason"): a good measurement is
// published once; when the reading stops being good a message with the
// reason (and null values) goes out at once, and another at the publish
// interval, at most one a second, for as long as it stays not good, so that
// a subscriber sees the loss rather than silence.
//
// With ha_discovery on, retained configuration messages under
// homeassistant/ describe the readings to Home Assistant.
//
// The publisher sits beside the measurement cycle: attach() plugs it into the
// cycle's `measured` and `displayed` hooks, which decide whether the reading
// goes out and copy it into a preallocated slot of a ring (ReadingRing, 256
// slots): no allocation, no lock held while libmosquitto works, no system
// call unless the sender sleeps. The publisher's sender thread takes the
// readings from the ring in order, formats their JSON and hands them to
// libmosquitto's network thread (MqttClient), whose own queue is kept short.
// A reading is dropped and counted, never queued without bound: when the
// ring is full, when the broker is not connected, or when it waited longer
// than the maximum delay (50 ms) because broker or subscriber are slower
// than the readings. Every reading message carries the count ("dropped"), so
// a subscriber knows what it missed. A broker that is absent, slow or
// refuses the login thus costs the measurement nothing but the dropped
// readings. poll(), called from the host's timer on the measurement's
// thread, prints the network thread's reports, the number of dropped readings
// (at most every 10 s) and carries out received commands with the server's
// handlers. finish() lets the sender send what is still in the ring (when
// connected) before "offline". The sender and libmosquitto's network thread
// run at nice 5 (kPublishNice): on a busy machine the measurement comes
// first.
#pragma once

#include "analysis/logsafe.h"
#include "core/publishconfig.h"
#include "measure/readingbus.h"
#include "publish/mqttclient.h"
#include "publish/readingring.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct Wmv;
class MeasureCycle;
namespace wmserver {
class ServerHandlers;
}

namespace publish {

// Publishing's threads (the sender, libmosquitto's network thread) run at
// this nice value, so that on a busy machine the measurement comes first;
// what they then cannot send in time is dropped and counted.
constexpr int kPublishNice = 5;
// Commands poll() carries out at most, each call (every 1 ms tick).
constexpr std::size_t kCommandBudget = 8;
// Gives the calling thread (only) the nice value kPublishNice.
void lowerThreadPriority();

// The password: the first line of the file, without its line end. None when
// the file cannot be read or is empty.
std::optional<std::string> readPasswordFile(const std::string& path);

// The password systemd passes to the service as the credential
// "mqtt_password" (LoadCredential=, a file in $CREDENTIALS_DIRECTORY): its
// path, or empty when there is none. Used when a login name is set and no
// mqtt_password_file; an empty credential means no password.
std::string credentialPasswordFile(const char* credentialsDirectory);

// Home Assistant discovery: (topic, retained payload) of each sensor of the
// instrument whose readings are on <topic>/reading.
std::vector<std::pair<std::string, std::string>> haDiscoveryMessages(const std::string& topic,
                                                                     const std::string& serial,
                                                                     const std::string& firmware);

class Publisher {
public:
    // handlers: the server's commands (null: no commands whatever
    // mqtt_commands says). out: where reports go (standard output).
    Publisher(Wmv& wmv, wmserver::ServerHandlers* handlers, std::ostream& out);
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // Starts the connection with wmv.publish; false (and a message) when the
    // settings cannot be used. Call after the instrument's identity is known.
    bool start();
    // Subscribes to the measurement's readings (any thread: the watchdog's
    // not-good readings come while the measurement's thread is blocked).
    void attach(ReadingBus& bus);
    void detach();

    // A reading from the bus: a good one is published once (every
    // measurement, or on display steps, by wmv.publish.every); one that is
    // not good at once when the reason changes and then at the publish
    // interval, at most once a second.
    void onReading(const Reading& r);
    // Reports, dropped-reading and dropped-command counts, and at most
    // kCommandBudget commands (measurement's thread).
    void poll();
    // Orderly end: "offline", disconnect. Also done by the destructor.
    void finish();

    // What die and kill do when received as commands (default: nothing).
    void setDieAction(std::function<void()> die) { die_ = std::move(die); }
    // Called when the number of dropped readings changed, with a short text
    // for a status tip ("MQTT broker host:port: connected, 12 readings dropped").
    void setTipChanged(std::function<void(const std::string&)> tip) { tip_ = std::move(tip); }

    std::string topic() const { return topic_; }
    // Readings the hooks handed over since start() (each is in time either
    // published or dropped).
    std::uint64_t offered() const { return offered_.load(std::memory_order_relaxed); }
    // Readings not published: ring full, broker not connected, waited too
    // long, refused or lost by libmosquitto.
    std::uint64_t dropped() const;
    // Readings handed to libmosquitto and not lost.
    std::uint64_t published() const { return client_ ? client_->published() : finalPublished_; }
    // Readings waiting in the ring for the sender.
    std::size_t pending() const { return ring_.size(); }
    std::size_t ringCapacity() const { return ring_.capacity(); }
    // Readings handed to libmosquitto and not yet written to the broker's
    // socket, and the most it takes before the sender waits.
    std::size_t backlog() const { return client_ ? client_->backlog() : 0; }
    std::size_t maxBacklog() const { return client_ ? client_->maxQueued() : 0; }
    // Every reading offered so far has been published or dropped.
    bool settled() const { return offered() == published() + dropped(); }
    bool connected() const { return client_ && client_->connected(); }
    std::string tipText() const;

    // The broker has acknowledged the subscription to <topic>/cmd.
    bool commandsSubscribed() const { return client_ && client_->subscribed(); }
    // The command queue's counts (received, dropped, ignored, waiting, peak).
    MqttClient::CommandCounts commandCounts() const;
    // Commands carried out by poll(), and those refused (mqtt_commands =
    // read: a command that steers) since start().
    std::uint64_t commandsRun() const { return commandsRun_; }
    std::uint64_t commandsRefused() const { return commandsRefused_; }

    // A reading that waited longer than this for the sender (broker or
    // subscriber slower than the readings) is dropped rather than sent late.
    void setMaxDelay(std::chrono::milliseconds d) { maxDelayMs_ = d.count(); }
    // For tests: while held, the sender takes nothing from the ring.
    void holdSender(bool hold);

private:
    void offer(const Reading& r);
    void sendLoop();
    void stopSender();
    void handleCommand(const MqttClient::Command& command);
    void refuse(const MqttClient::Command& command);
    void reply(const MqttClient::Command& command, const std::string& text);
    void reportCounts();

    Wmv& wmv_;
    wmserver::ServerHandlers* handlers_;
    std::ostream& out_;
    std::unique_ptr<MqttClient> client_;
    // The hand-over: the cycle's thread fills, the sender empties.
    ReadingRing ring_;
    std::thread sender_;
    std::atomic<bool> senderStop_{false};
    std::atomic<bool> senderHeld_{false};
    std::atomic<std::int64_t> maxDelayMs_{50};
    std::atomic<std::uint64_t> offered_{0};
    std::atomic<std::uint64_t> droppedHere_{0};           // by the hooks and the sender
    std::uint64_t finalPublished_ = 0, finalDropped_ = 0; // after finish()
    std::string topic_;
    std::string readingTopic_;
    ReadingBus* bus_ = nullptr;
    PublishConfig::Every every_ = PublishConfig::Every::Display;
    ReadingBus::Id subscription_ = 0;
    std::optional<double> lastPublished_;       // time of the last good reading sent
    std::optional<std::int64_t> notGoodSentNs_; // when the last not-good message went (monotonic)
    int notGoodReason_ = -1;                    // its reason
    std::function<void()> die_;
    std::function<void(const std::string&)> tip_;
    std::uint64_t droppedReported_ = 0;
    double lastDropReport_ = 0.0;
    std::string lastTip_;
    LogLimiter commandLog_; // log lines quoting received commands
    // Refused commands: one line for a burst; the count once it has passed.
    LogLimiter refusalLog_{1, 10.0};
    std::uint64_t commandsRun_ = 0;
    std::uint64_t commandsRefused_ = 0;
    std::uint64_t commandsLostReported_ = 0; // dropped + ignored, as last reported
    double lastCommandReport_ = 0.0;
    MqttClient::CommandCounts finalCommandCounts_; // after finish()
};

} // namespace publish
