#pragma once
// A libmosquitto client of the tests' own (MQTT 5) beside the program's: it
// connects, subscribes and publishes, and lets a test wait on the broker's
// acknowledgements (CONNACK, SUBACK, messages written) and on the messages
// it receives, never on fixed sleeps.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

class MqttProbe {
public:
    struct Message {
        std::string topic;
        std::string payload;
        std::string correlation; // MQTT 5 correlation data, if any
        bool retain = false;
    };

    // Connects to 127.0.0.1:port; connected() says whether the broker
    // acknowledged it within `timeout`.
    explicit MqttProbe(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~MqttProbe();
    MqttProbe(const MqttProbe&) = delete;
    MqttProbe& operator=(const MqttProbe&) = delete;

    bool connected() const;
    // Subscribes (QoS 1) and waits for the broker's acknowledgement.
    bool subscribe(const std::string& topic,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Queues one message; false when libmosquitto refused it.
    bool publish(const std::string& topic, const std::string& payload, int qos = 0,
                 const std::string& responseTopic = {}, const std::string& correlation = {});
    // Queues one message with the retain flag (QoS 0); an empty payload
    // clears the topic's retained message.
    bool publishRetained(const std::string& topic, const std::string& payload);
    // Waits until every message queued by publish() has been written to the
    // broker (QoS 0) or acknowledged by it (QoS 1).
    bool waitPublished(std::chrono::milliseconds timeout);
    // Waits until `done` holds for the messages received so far.
    bool waitMessages(const std::function<bool(const std::vector<Message>&)>& done,
                      std::chrono::milliseconds timeout);
    std::vector<Message> messages() const;

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* msg,
                          const mqtt5__property* props);

    mosquitto* mosq_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool connected_ = false;
    std::vector<int> subscribed_; // message ids of acknowledged subscriptions
    std::uint64_t queued_ = 0;    // messages publish() queued
    std::uint64_t written_ = 0;   // of those, written or acknowledged
    std::vector<Message> messages_;
};
