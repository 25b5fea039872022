#include "publish/mqttclient.h"

#include "analysis/logsafe.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/socket.h>

namespace publish {

namespace {

// libmosquitto's global set-up, once per process.
void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";
// The socket's send buffer (the kernel doubles it): a stalled broker holds
// at most this much of our messages in the socket besides the queue.
constexpr int kSendBuffer = 16 * 1024;

// Seconds on the monotonic clock, for the log limiters.
double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

MqttClient::MqttClient(Options options) : opt_(std::move(options)) {}

MqttClient::~MqttClient() {
    stop(std::chrono::milliseconds(500));
    if (mosq_) mosquitto_destroy(mosq_);
}

std::string MqttClient::address() const {
    return opt_.host + ":" + std::to_string(opt_.port);
}

bool MqttClient::start(std::string& error) {
    initLibrary();
    mosq_ = mosquitto_new(opt_.clientId.empty() ? nullptr : opt_.clientId.c_str(), true, this);
    if (!mosq_) {
        error = "cannot create an MQTT client";
        return false;
    }
    // MQTT 5: without it the broker strips a requester's response topic and
    // correlation data before they reach us.
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Each reading goes out as soon as it is written: with Nagle's algorithm a
    // small message waits for the broker's delayed acknowledgement of the one
    // before (tens of ms at every measurement).
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq_, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(mosq_, &MqttClient::onDisconnect);
    mosquitto_publish_callback_set(mosq_, &MqttClient::onPublish);
    mosquitto_subscribe_callback_set(mosq_, &MqttClient::onSubscribe);
    mosquitto_message_v5_callback_set(mosq_, &MqttClient::onMessage);
    mosquitto_reconnect_delay_set(mosq_, 1, 10, true);
    if (!opt_.statusTopic.empty())
        mosquitto_will_set(mosq_, opt_.statusTopic.c_str(), static_cast<int>(std::strlen(kOffline)),
                           kOffline, 1, true);
    if (!opt_.username.empty()) {
        const int rc = mosquitto_username_pw_set(mosq_, opt_.username.c_str(),
                                                 opt_.password ? opt_.password->c_str() : nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = std::string("MQTT login settings: ") + mosquitto_strerror(rc);
            return false;
        }
    }
    if (!opt_.cafile.empty()) {
        const int rc =
            mosquitto_tls_set(mosq_, opt_.cafile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "MQTT TLS with CA file \"" + opt_.cafile + "\": " + mosquitto_strerror(rc);
            return false;
        }
    }
    // The network thread first: a first attempt that fails inside
    // mosquitto_connect_async before the thread runs is never retried, so a
    // broker started after the program would never be reached.
    const int lrc = mosquitto_loop_start(mosq_);
    if (lrc != MOSQ_ERR_SUCCESS) {
        error = std::string("MQTT network thread: ") + mosquitto_strerror(lrc);
        return false;
    }
    threadRunning_ = true;
    const int rc = mosquitto_connect_async(mosq_, opt_.host.c_str(), opt_.port, opt_.keepalive);
    if (rc != MOSQ_ERR_SUCCESS)
        log("MQTT: broker " + address() + " not reached (" +
            (rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(rc)) +
            "); trying again");
    return true;
}

std::int64_t MqttClient::waiting() const {
    const std::int64_t w = queued_ - sent_ - lost_;
    return w > 0 ? w : 0;
}

bool MqttClient::publish(const std::string& topic, const std::string& payload) {
    if (!mosq_ || !connected_ || stopping_ ||
        waiting() >= static_cast<std::int64_t>(opt_.maxQueued)) {
        ++dropped_;
        return false;
    }
    const int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), 0, false);
    if (rc != MOSQ_ERR_SUCCESS) {
        ++dropped_;
        return false;
    }
    ++queued_;
    return true;
}

void MqttClient::setRetained(const std::string& topic, const std::string& payload) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        retained_[topic] = payload;
    }
    if (mosq_ && connected_)
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, true);
}

void MqttClient::sendRetained() {
    std::map<std::string, std::string> copy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        copy = retained_;
    }
    for (const auto& [topic, payload] : copy)
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, true);
}

void MqttClient::stop(std::chrono::milliseconds wait) {
    if (!mosq_ || !threadRunning_) return;
    stopping_ = true;
    bool clean = false;
    if (connected_) {
        if (!opt_.statusTopic.empty())
            mosquitto_publish(mosq_, nullptr, opt_.statusTopic.c_str(),
                              static_cast<int>(std::strlen(kOffline)), kOffline, 1, true);
        mosquitto_disconnect(mosq_);
        // disconnected_ was cleared when this connection was made: only its
        // end counts, never that of one before a reconnection.
        std::unique_lock<std::mutex> lock(mutex_);
        clean = cv_.wait_for(lock, wait, [this] { return disconnected_; });
    } else {
        mosquitto_disconnect(mosq_);
    }
    // A thread that is waiting to reconnect, or still trying to hand the
    // disconnection to a broker that takes nothing, is cancelled rather than
    // waited for.
    mosquitto_loop_stop(mosq_, !clean);
    threadRunning_ = false;
    connected_ = false;
    subscribed_ = false;
}

std::vector<std::string> MqttClient::takeLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(log_);
    return out;
}

bool MqttClient::reply(const std::string& topic, const std::string& payload,
                       const std::string& correlation) {
    if (!mosq_ || !connected_ || stopping_) return false; // not a reading: not counted
    mosquitto_property* props = nullptr;
    if (!correlation.empty())
        mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                      static_cast<std::uint16_t>(correlation.size()));
    const int rc =
        mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 0, false, props);
    mosquitto_property_free_all(&props);
    if (rc != MOSQ_ERR_SUCCESS) {
        std::size_t left = 0;
        if (replyLog_.admit(monotonicSeconds(), &left))
            log("MQTT: reply on " + logSafe(topic) + " not sent: " + mosquitto_strerror(rc) +
                droppedNote(left));
        return false;
    }
    return true;
}

bool MqttClient::takeCommand(Command& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (commands_.empty()) return false;
    out = std::move(commands_.front());
    commands_.pop_front();
    return true;
}

MqttClient::CommandCounts MqttClient::commandCounts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    CommandCounts c = commandCounts_;
    c.waiting = commands_.size();
    return c;
}

void MqttClient::log(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(std::move(line));
}

void MqttClient::onConnect(mosquitto* mosq, void* p, int rc) {
    auto* self = static_cast<MqttClient*>(p);
    if (rc != 0) {
        if (rc != self->lastRefusal_)
            self->log("MQTT: broker " + self->address() +
                      " refused the connection: " + mosquitto_reason_string(rc) + "; trying again");
        self->lastRefusal_ = rc;
        return;
    }
    if (self->onNetworkThread_) {
        self->onNetworkThread_();
        self->onNetworkThread_ = nullptr; // once
    }
    self->lastRefusal_ = 0;
    self->lossReported_ = false;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->disconnected_ = false;
    }
    const int fd = mosquitto_socket(mosq);
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
    ++self->connections_;
    if (!self->opt_.statusTopic.empty())
        mosquitto_publish(mosq, nullptr, self->opt_.statusTopic.c_str(),
                          static_cast<int>(std::strlen(kOnline)), kOnline, 1, true);
    self->sendRetained();
    // Retain as published: a command sent with the retain flag shows it
    // even when it arrives live, so that it can be refused.
    if (!self->opt_.commandTopic.empty())
        mosquitto_subscribe_v5(mosq, &self->subscribeMid_, self->opt_.commandTopic.c_str(), 1,
                               MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
    self->connected_ = true;
    self->log("MQTT: connected to broker " + self->address());
}

void MqttClient::onDisconnect(mosquitto*, void* p, int rc) {
    auto* self = static_cast<MqttClient*>(p);
    const bool was = self->connected_.exchange(false);
    self->subscribed_ = false;
    // Readings still queued when the link went are lost: count them.
    const std::int64_t lost = self->waiting();
    self->dropped_ += static_cast<std::uint64_t>(lost);
    self->lost_ += lost;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->disconnected_ = true;
    }
    self->cv_.notify_all();
    if (rc != 0 && was && !self->stopping_ && !self->lossReported_) {
        self->lossReported_ = true;
        self->log("MQTT: lost broker " + self->address() +
                  "; readings are dropped until it is back");
    }
}

void MqttClient::onPublish(mosquitto*, void* p, int) {
    auto* self = static_cast<MqttClient*>(p);
    ++self->sent_;
}

void MqttClient::onSubscribe(mosquitto*, void* p, int mid, int count, const int* granted) {
    auto* self = static_cast<MqttClient*>(p);
    if (mid != self->subscribeMid_ || count < 1 || !granted) return;
    // A reason code from 0x80 up: the broker refused (its access list).
    if (granted[0] >= 0x80) {
        self->log("MQTT: broker " + self->address() + " refused the subscription to " +
                  self->opt_.commandTopic + ": " + mosquitto_reason_string(granted[0]) +
                  "; no commands");
        return;
    }
    self->subscribed_ = true;
}

void MqttClient::onMessage(mosquitto*, void* p, const mosquitto_message* msg,
                           const mosquitto_property* props) {
    auto* self = static_cast<MqttClient*>(p);
    if (!msg || !msg->topic || self->opt_.commandTopic != msg->topic) return;
    const auto size = static_cast<std::size_t>(std::max(msg->payloadlen, 0));
    const char* payload = static_cast<const char*>(msg->payload);
    if (msg->retain || size == 0) {
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            ++self->commandCounts_.ignored;
        }
        std::size_t left = 0;
        if (self->ignoredLog_.admit(monotonicSeconds(), &left))
            self->log("MQTT: " + std::string(msg->retain ? "retained" : "empty") + " command |" +
                      logSafe(std::string_view(payload, size)) + "| on " + msg->topic +
                      " ignored (commands are never taken from retained or empty messages)" +
                      droppedNote(left));
        return;
    }
    {
        // No room: dropped before anything is copied.
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++self->commandCounts_.received;
        if (self->commands_.size() >= self->opt_.maxCommands) {
            ++self->commandCounts_.dropped;
            return;
        }
    }
    Command c;
    const std::size_t max = self->opt_.maxCommandBytes;
    c.tooLong = max > 0 && size > max;
    c.payload.assign(payload, c.tooLong ? max : size);
    char* response = nullptr;
    if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &response, false)) {
        c.responseTopic = response;
        std::free(response);
    }
    void* data = nullptr;
    std::uint16_t len = 0;
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &len, false)) {
        c.correlation.assign(static_cast<const char*>(data), len);
        std::free(data);
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    // Only this thread adds: the room found above is still there.
    self->commands_.push_back(std::move(c));
    self->commandCounts_.peak = std::max(self->commandCounts_.peak, self->commands_.size());
}

} // namespace publish
