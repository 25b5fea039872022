/*
 * Wraps a libmosquitto client whose network loop runs on a thread of its own. The static callbacks
 * find the probe through the pointer given to mosquitto_new, record under mutex_ what has happened
 * and notify cv_; the waiting methods sleep on cv_ until their condition holds or the timeout
 * passes. No library call is made with mutex_ held, since the callbacks need it.
 */
#include "support/mqtt_probe.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cstdlib>

MqttProbe::MqttProbe(int port, std::chrono::milliseconds timeout) {
    mosquitto_lib_init();
    // Without a client id the library makes one up, which it allows only with a clean session
    // (true).
    mosq_ = mosquitto_new(nullptr, true, this);
    if (!mosq_) return;
    // Has to be set before connecting; the response topic and correlation data exist only in MQTT
    // 5.
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_callback_set(mosq_, &MqttProbe::onConnect);
    mosquitto_subscribe_callback_set(mosq_, &MqttProbe::onSubscribe);
    mosquitto_publish_callback_set(mosq_, &MqttProbe::onPublish);
    mosquitto_message_v5_callback_set(mosq_, &MqttProbe::onMessage);
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) return;
    // Returns before the broker has answered; onConnect reports the CONNACK. After an early return
    // connected_ stays false and the destructor still frees mosq_.
    if (mosquitto_connect_async(mosq_, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) return;
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, timeout, [this] { return connected_; });
}

MqttProbe::~MqttProbe() {
    if (!mosq_) return;
    // The order matters: the disconnect lets the loop thread finish, loop_stop joins it, and only
    // then can the client and the members used by the callbacks go away.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

bool MqttProbe::connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

// A subscription the broker refuses is not recorded by onSubscribe, so it ends as false after the
// full timeout.
bool MqttProbe::subscribe(const std::string& topic, std::chrono::milliseconds timeout) {
    int mid = 0;
    if (mosquitto_subscribe(mosq_, &mid, topic.c_str(), 1) != MOSQ_ERR_SUCCESS) return false;
    // An acknowledgement that came first is in the list already.
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
        return std::find(subscribed_.begin(), subscribed_.end(), mid) != subscribed_.end();
    });
}

bool MqttProbe::publish(const std::string& topic, const std::string& payload, int qos,
                        const std::string& responseTopic, const std::string& correlation) {
    mosquitto_property* props = nullptr;
    if (!responseTopic.empty())
        mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, responseTopic.c_str());
    // The length field has 16 bits: correlation data may be at most 65535 bytes.
    if (!correlation.empty())
        mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                      static_cast<std::uint16_t>(correlation.size()));
    {
        // Counted before the call, so that a concurrent waitPublished() cannot miss a message
        // already handed over; a refused one is taken off again below.
        std::lock_guard<std::mutex> lock(mutex_);
        ++queued_;
    }
    const int rc =
        mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), qos, false, props);
    // The property list stays ours after the call, whatever its result.
    mosquitto_property_free_all(&props);
    if (rc != MOSQ_ERR_SUCCESS) {
        std::lock_guard<std::mutex> lock(mutex_);
        --queued_;
    }
    return rc == MOSQ_ERR_SUCCESS;
}

bool MqttProbe::publishRetained(const std::string& topic, const std::string& payload) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++queued_;
    }
    const int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), 0, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        std::lock_guard<std::mutex> lock(mutex_);
        --queued_;
    }
    return rc == MOSQ_ERR_SUCCESS;
}

bool MqttProbe::waitPublished(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Both counters run from construction and include retained messages. With 3 queued and 2
    // written this waits for one more; with none queued it returns at once.
    return cv_.wait_for(lock, timeout, [this] { return written_ >= queued_; });
}

// `done` runs with mutex_ held, so it must not call messages() or other locking methods of the
// probe. It sees every message since construction, including those that came before this call.
bool MqttProbe::waitMessages(const std::function<bool(const std::vector<Message>&)>& done,
                             std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return done(messages_); });
}

std::vector<MqttProbe::Message> MqttProbe::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

void MqttProbe::onConnect(mosquitto*, void* p, int rc) {
    auto* self = static_cast<MqttProbe*>(p);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // A refusal leaves this false, and the constructor keeps waiting until its timeout.
    self->connected_ = rc == 0;
    self->cv_.notify_all();
}

void MqttProbe::onSubscribe(mosquitto*, void* p, int mid, int count, const int* granted) {
    auto* self = static_cast<MqttProbe*>(p);
    // One topic per subscribe call, so one result counts; codes from 0x80 up are refusals.
    if (count < 1 || !granted || granted[0] >= 0x80) return;
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->subscribed_.push_back(mid);
    self->cv_.notify_all();
}

void MqttProbe::onPublish(mosquitto*, void* p, int) {
    auto* self = static_cast<MqttProbe*>(p);
    std::lock_guard<std::mutex> lock(self->mutex_);
    ++self->written_;
    self->cv_.notify_all();
}

void MqttProbe::onMessage(mosquitto*, void* p, const mosquitto_message* msg,
                          const mosquitto_property* props) {
    auto* self = static_cast<MqttProbe*>(p);
    // msg belongs to the library and is valid only during the callback, hence the copies.
    Message m;
    m.topic = msg->topic ? msg->topic : "";
    m.payload.assign(static_cast<const char*>(msg->payload),
                     static_cast<std::size_t>(std::max(msg->payloadlen, 0)));
    m.retain = msg->retain;
    void* data = nullptr;
    std::uint16_t len = 0;
    // Hands out a malloc'ed copy that we must free. Without the property, correlation stays empty.
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &len, false)) {
        m.correlation.assign(static_cast<const char*>(data), len);
        std::free(data);
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->messages_.push_back(std::move(m));
    self->cv_.notify_all();
}
