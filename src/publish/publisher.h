// The MQTT publisher of the measurement: readings on <topic>/reading, the
// retained status ("online"/"offline", last will) and identity (<topic>/info),
// and, when mqtt_commands is on, the measurement server's commands on
// <topic>/cmd answered on <topic>/cmd/reply (an MQTT 5 requester: on its
// response topic, with its correlation data).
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
// cycle's `measured` and `displayed` hooks, which only format a reading and
// hand it to the network thread (MqttClient); a broker that is absent, slow
// or refuses the login costs the measurement nothing but the dropped reading,
// which is counted. poll(), called from the host's timer on the measurement's
// thread, prints the network thread's reports, the number of dropped readings
// (at most every 10 s) and carries out received commands with the server's
// handlers.
#pragma once

#include "publish/mqttclient.h"
#include "analysis/logsafe.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

struct Wmv;
class MeasureCycle;
namespace wmserver {
class ServerHandlers;
}

namespace publish {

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
    // handlers: the server's commands (null: commands are refused even when
    // mqtt_commands is on). out: where reports go (standard output).
    Publisher(Wmv& wmv, wmserver::ServerHandlers* handlers, std::ostream& out);
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // Starts the connection with wmv.publish; false (and a message) when the
    // settings cannot be used. Call after the instrument's identity is known.
    bool start();
    void attach(MeasureCycle& cycle);

    // The cycle's hooks.
    void onMeasured();
    void onDisplayed();
    // Reports, dropped-reading count, commands (measurement's thread).
    void poll();
    // Orderly end: "offline", disconnect. Also done by the destructor.
    void finish();

    // What die and kill do when received as commands (default: nothing).
    void setDieAction(std::function<void()> die) { die_ = std::move(die); }
    // Called when the number of dropped readings changed, with a short text
    // for a status tip ("MQTT broker host:port: connected, 12 readings dropped").
    void setTipChanged(std::function<void(const std::string&)> tip) { tip_ = std::move(tip); }

    std::string topic() const { return topic_; }
    std::uint64_t dropped() const { return client_ ? client_->dropped() : 0; }
    std::uint64_t published() const { return client_ ? client_->queued() : 0; }
    bool connected() const { return client_ && client_->connected(); }
    std::string tipText() const;

    // The wall clock (seconds since 1970) that times the not-good messages;
    // the system's by default.
    void setClock(std::function<double()> clock) { clock_ = std::move(clock); }

private:
    void publishReading();
    void handleCommand(const MqttClient::Command& command);

    Wmv& wmv_;
    wmserver::ServerHandlers* handlers_;
    std::ostream& out_;
    std::unique_ptr<MqttClient> client_;
    std::string topic_;
    std::string readingTopic_;
    std::optional<double> lastPublished_; // time of the last good reading sent
    std::optional<double> notGoodSent_;   // when the last not-good message went
    int notGoodReason_ = -1;              // its reason
    std::function<double()> clock_;
    std::function<void()> die_;
    std::function<void(const std::string&)> tip_;
    std::uint64_t droppedReported_ = 0;
    double lastDropReport_ = 0.0;
    std::string lastTip_;
    LogLimiter commandLog_; // log lines quoting received commands
};

} // namespace publish
