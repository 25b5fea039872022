#include "publish/publisher.h"

#include "core/publishextras.h"
#include "core/wmv.h"
#include "core/wmvreading.h"
#include "measure/cycle.h"
#include "publish/readingjson.h"
#include "server/access.h"
#include "server/commands.h"
#include "server/request.h"

#include <QFile>

#include <algorithm>
#include <cmath>

#include <cctype>
#include <cstdlib>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace publish {

namespace {

// Reports of dropped readings come at most this often (s).
constexpr double kDropReportInterval = 10.0;
// While the reading is not good, a message says so at the publish interval,
// but never more often than this (s).
constexpr double kNotGoodMinPeriod = 1.0;
// The sender, once the ring is empty: while readings come fast (the last
// one less than kActive ago, i.e. more than 20 a second) it naps kNap and
// looks again, so that the measurement's thread never has to wake it (no
// system call per reading, and a batch of readings per wake-up of the
// sender, libmosquitto's thread and the broker instead of one each);
// otherwise it sleeps until a reading wakes it (at most kSleep). kNap adds at
// most that much to a reading's delay. kBacklogPause: its pause while
// libmosquitto's queue is full.
constexpr auto kNap = std::chrono::microseconds(4000);
constexpr auto kActive = std::chrono::milliseconds(50);
constexpr auto kSleep = std::chrono::microseconds(1000000);
constexpr auto kBacklogPause = std::chrono::milliseconds(1);

// Sensors announced to Home Assistant: reading field, name, unit, device class.
struct HaSensor {
    const char* field;
    const char* name;
    const char* unit;
    const char* deviceClass; // empty: none
    int precision;
};
constexpr HaSensor kHaSensors[] = {
    {"nm_vac", "Wavelength (vacuum)", "nm", "", 6},
    {"nm_air", "Wavelength (air)", "nm", "", 6},
    {"THz", "Frequency", "THz", "frequency", 6},
    {"width_pm", "Line width", "pm", "", 3},
    {"temperature_C", "Temperature", "\u00b0C", "temperature", 2},
};

} // namespace

void lowerThreadPriority() {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kPublishNice);
}

std::optional<std::string> readPasswordFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    std::string line = file.readLine(4096).toStdString();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.empty()) return std::nullopt;
    return line;
}

std::string credentialPasswordFile(const char* credentialsDirectory) {
    if (!credentialsDirectory || !*credentialsDirectory) return {};
    const std::string path = std::string(credentialsDirectory) + "/mqtt_password";
    return QFile::exists(QString::fromStdString(path)) ? path : std::string();
}

std::vector<std::pair<std::string, std::string>> haDiscoveryMessages(const std::string& topic,
                                                                     const std::string& serial,
                                                                     const std::string& firmware) {
    // Object ids: letters, digits, '_' and '-' only.
    std::string id = "vekwave_";
    for (const char c : serial)
        id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    const std::string device =
        "{\"identifiers\":[" + jsonString(id) +
        "],\"name\":" + jsonString("ORV wavemeter " + serial) +
        ",\"manufacturer\":\"Vekonis\",\"model\":\"ORV\",\"sw_version\":" + jsonString(firmware) +
        "}";
    const std::string availability = ",\"availability_topic\":" + jsonString(topic + "/status") +
                                     ",\"payload_available\":\"online\"," +
                                     "\"payload_not_available\":\"offline\"";
    std::vector<std::pair<std::string, std::string>> out;
    for (const HaSensor& s : kHaSensors) {
        std::string p =
            "{\"name\":" + jsonString(s.name) + ",\"unique_id\":" + jsonString(id + "_" + s.field) +
            ",\"state_topic\":" + jsonString(topic + "/reading") +
            // A reading that is not good has null values: unknown.
            ",\"value_template\":" +
            jsonString(std::string("{{ value_json['") + s.field +
                       "'] if value_json.good else None }}") +
            ",\"unit_of_measurement\":\"" + s.unit + "\"" + ",\"state_class\":\"measurement\"" +
            ",\"suggested_display_precision\":" + std::to_string(s.precision);
        if (*s.deviceClass) p += ",\"device_class\":" + jsonString(s.deviceClass);
        p += availability + ",\"device\":" + device + "}";
        out.emplace_back("homeassistant/sensor/" + id + "/" +
                             (std::string(s.field) == "cm-1" ? "cm1" : s.field) + "/config",
                         p);
    }
    // The reading's state: "good" or the reason it is not.
    out.emplace_back("homeassistant/sensor/" + id + "/state/config",
                     "{\"name\":\"Reading state\",\"unique_id\":" + jsonString(id + "_state") +
                         ",\"state_topic\":" + jsonString(topic + "/reading") +
                         ",\"value_template\":" +
                         jsonString("{{ 'good' if value_json.good else value_json.reason }}") +
                         ",\"icon\":\"mdi:check-circle-outline\"" + availability +
                         ",\"device\":" + device + "}");
    return out;
}

Publisher::Publisher(Wmv& wmv, wmserver::ServerHandlers* handlers, std::ostream& out)
    : wmv_(wmv), handlers_(handlers), out_(out) {}

Publisher::~Publisher() {
    finish();
}

bool Publisher::start() {
    const PublishConfig& c = wmv_.publish;
    if (!c.enabled()) return false;
    topic_ = publishTopic(c, wmv_.serial);
    every_ = c.every;
    if (!validTopicPrefix(topic_)) {
        out_ << "MQTT: topic \"" << topic_ << "\" cannot be used; not publishing" << std::endl;
        return false;
    }
    readingTopic_ = topic_ + "/reading";
    MqttClient::Options o;
    o.host = c.host;
    o.port = c.port;
    o.clientId = "vekwave-" + wmv_.serial + "-" + std::to_string(::getpid());
    o.username = c.username;
    if (!c.password_file.empty()) {
        o.password = readPasswordFile(c.password_file);
        if (!o.password) {
            out_ << "MQTT: cannot read a password from \"" << c.password_file
                 << "\"; not publishing" << std::endl;
            return false;
        }
    } else if (!c.username.empty()) {
        const std::string credential = credentialPasswordFile(std::getenv("CREDENTIALS_DIRECTORY"));
        if (!credential.empty()) o.password = readPasswordFile(credential);
    }
    o.cafile = c.cafile;
    o.statusTopic = topic_ + "/status";
    if (c.commands != PublishConfig::Commands::No && handlers_) o.commandTopic = topic_ + "/cmd";
    o.maxCommands = kMaxCommands;
    o.maxCommandBytes = wmserver::kMaxRequestBytes;
    client_ = std::make_unique<MqttClient>(o);
    client_->setOnNetworkThread(&lowerThreadPriority);
    const Info info = infoOf(wmv_);
    client_->setRetained(topic_ + "/info", infoJson(info));
    const bool discovery = publishExtras().haDiscovery;
    if (discovery)
        for (const auto& [t, payload] : haDiscoveryMessages(topic_, wmv_.serial, info.firmware))
            client_->setRetained(t, payload);
    std::string error;
    if (!client_->start(error)) {
        out_ << "MQTT: " << error << "; not publishing" << std::endl;
        client_.reset();
        return false;
    }
    senderStop_ = false;
    sender_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "vek-mqtt-send"); // for top -H, perf
        lowerThreadPriority();
        sendLoop();
    });
    out_ << "MQTT: publishing to " << client_->address() << " on " << topic_ << "/reading"
         << (c.every == PublishConfig::Every::Measurement ? " (every measurement)"
                                                          : " (every display step)")
         << (o.commandTopic.empty() ? std::string("; commands off")
                                    : "; commands on " + o.commandTopic +
                                          (c.commands == PublishConfig::Commands::Read
                                               ? " (read: only those that do not steer)"
                                               : " (all)"))
         << (discovery ? "; Home Assistant discovery on" : "") << std::endl;
    poll();
    return true;
}

void Publisher::attach(ReadingBus& bus) {
    detach();
    bus_ = &bus;
    subscription_ =
        bus.subscribe([this](const Reading& r) { onReading(r); }, ReadingBus::Thread::any);
}

void Publisher::detach() {
    if (bus_) bus_->unsubscribe(subscription_);
    bus_ = nullptr;
}

// The bus's deliveries come one at a time (from the measurement's thread, or
// the watchdog's while that one is blocked): the ring has one producer at a
// time, and the bus's lock orders them.
void Publisher::onReading(const Reading& r) {
    if (!client_) return;
    // Runs on the measurement's thread or the watchdog's: nothing here reads
    // the state record (the setting is fixed once started).
    const bool everyMeasurement = every_ == PublishConfig::Every::Measurement;
    if (r.good()) {
        if (!everyMeasurement && !r.display) return;
        // Only a measurement not yet published: a display step without a new
        // measurement publishes nothing (no stale value as a new reading).
        notGoodSentNs_.reset();
        notGoodReason_ = -1;
        if (lastPublished_ && *lastPublished_ == r.time) return;
        lastPublished_ = r.time;
        offer(r);
        return;
    }
    if (!r.display) return;
    // Not good: at once when it changes, then at the publish interval, timed
    // on the monotonic clock.
    const double period = std::max(r.displayIntervalS, kNotGoodMinPeriod);
    const int reason = static_cast<int>(r.reason);
    if (notGoodSentNs_ && reason == notGoodReason_ &&
        static_cast<double>(r.monoNs - *notGoodSentNs_) * 1e-9 < period)
        return;
    notGoodSentNs_ = r.monoNs;
    notGoodReason_ = reason;
    offer(r);
}

// A copy into the ring's next slot, or the reading dropped and counted.
// Nothing here allocates once the slots are warm.
void Publisher::offer(const Reading& r) {
    offered_.fetch_add(1, std::memory_order_relaxed);
    ReadingRing::Slot* slot = client_->connected() ? ring_.beginWrite() : nullptr;
    if (!slot) {
        droppedHere_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    slot->reading = r; // the slot's strings keep their capacity: no allocation once warm
    slot->offered = std::chrono::steady_clock::now();
    ring_.commitWrite();
}

// The sender thread: readings from the ring, in order, as JSON to
// libmosquitto; those it cannot send in time are dropped and counted.
void Publisher::sendLoop() {
    std::string json;
    auto lastReading = std::chrono::steady_clock::time_point{};
    for (;;) {
        ReadingRing::Slot* slot = senderHeld_ ? nullptr : ring_.front();
        if (!slot) {
            if (senderStop_ && !senderHeld_) return;
            if (senderHeld_ || std::chrono::steady_clock::now() - lastReading < kActive)
                ring_.napFor(kNap);
            else
                ring_.sleepFor(kSleep);
            continue;
        }
        lastReading = slot->offered;
        // Room in libmosquitto's short queue, while the reading is fresh.
        const auto deadline = slot->offered + std::chrono::milliseconds(maxDelayMs_.load());
        while (client_->connected() && client_->backlog() >= client_->maxQueued() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(kBacklogPause);
        if (!client_->connected() || client_->backlog() >= client_->maxQueued() ||
            std::chrono::steady_clock::now() >= deadline) {
            droppedHere_.fetch_add(1, std::memory_order_relaxed);
            ring_.pop();
            continue;
        }
        // The count as it stands when this reading goes out.
        slot->reading.dropped = dropped();
        json = readingJson(slot->reading);
        client_->publish(readingTopic_, json); // counts its own refusals
        ring_.pop();
    }
}

std::uint64_t Publisher::dropped() const {
    if (!client_) return finalDropped_;
    return droppedHere_.load(std::memory_order_relaxed) + client_->dropped();
}

void Publisher::holdSender(bool hold) {
    senderHeld_ = hold;
    ring_.wake();
}

// Lets the sender empty the ring (sending while connected, within the
// maximum delay) and joins it.
void Publisher::stopSender() {
    if (!sender_.joinable()) return;
    senderStop_ = true;
    senderHeld_ = false;
    ring_.wake();
    sender_.join();
}

void Publisher::poll() {
    if (!client_) return;
    for (const std::string& line : client_->takeLog())
        out_ << line << std::endl;
    const std::uint64_t d = dropped();
    const double now = MeasureCycle::systemSeconds();
    if (d != droppedReported_ && now - lastDropReport_ >= kDropReportInterval) {
        out_ << "MQTT: " << d << " readings dropped so far (broker " << client_->address()
             << (client_->connected() ? " connected" : " not connected") << ")" << std::endl;
        droppedReported_ = d;
        lastDropReport_ = now;
    }
    reportCounts();
    if (tip_) {
        const std::string tip = tipText();
        if (tip != lastTip_) {
            lastTip_ = tip;
            tip_(tip);
        }
    }
    // A few commands a tick; the rest wait in the client's bounded queue.
    // A die carried out here ends with finish(): no client after it.
    MqttClient::Command cmd;
    for (std::size_t i = 0; i < kCommandBudget && client_ && client_->takeCommand(cmd); ++i)
        handleCommand(cmd);
    if (const std::size_t left = commandLog_.takeDropped(now))
        out_ << "vekwave MQTT: " << left << " more invalid requests dropped from the log"
             << std::endl;
    if (const std::size_t left = refusalLog_.takeDropped(now))
        out_ << "MQTT: " << left << " more steering command" << (left == 1 ? "" : "s")
             << " refused (mqtt_commands = read)" << std::endl;
}

// Commands dropped for want of room in the queue, and retained or empty ones
// ignored: in the log at most every kDropReportInterval.
void Publisher::reportCounts() {
    const MqttClient::CommandCounts c = client_->commandCounts();
    const std::uint64_t lost = c.dropped + c.ignored;
    const double now = MeasureCycle::systemSeconds();
    if (lost == commandsLostReported_ || now - lastCommandReport_ < kDropReportInterval) return;
    std::string text;
    if (c.dropped)
        text = std::to_string(c.dropped) + " commands dropped (more than " +
               std::to_string(kMaxCommands) + " waiting)";
    if (c.ignored)
        text += (text.empty() ? "" : " and ") + std::to_string(c.ignored) +
                " retained or empty commands ignored";
    out_ << "MQTT: " << text << " so far" << std::endl;
    commandsLostReported_ = lost;
    lastCommandReport_ = now;
}

MqttClient::CommandCounts Publisher::commandCounts() const {
    return client_ ? client_->commandCounts() : finalCommandCounts_;
}

std::string Publisher::tipText() const {
    if (!client_) return {};
    const std::uint64_t commands = client_->commandCounts().dropped;
    return "MQTT broker " + client_->address() +
           (client_->connected() ? ": connected, " : ": not connected, ") +
           std::to_string(dropped()) + " readings dropped" +
           (commands ? ", " + std::to_string(commands) + " commands dropped" : std::string());
}

void Publisher::reply(const MqttClient::Command& c, const std::string& text) {
    client_->reply(c.responseTopic.empty() ? topic_ + "/cmd/reply" : c.responseTopic, text,
                   c.correlation);
}

// A command that steers, received with mqtt_commands = read: answered as the
// TCP server answers a peer that server_control does not permit, and logged
// once for a burst.
void Publisher::refuse(const MqttClient::Command& c) {
    ++commandsRefused_;
    reply(c, wmserver::kErrNotPermitted);
    if (refusalLog_.admit(MeasureCycle::systemSeconds()))
        out_ << "MQTT: command |" << logSafe(c.payload) << "| on " << topic_
             << "/cmd refused: it steers, and mqtt_commands = read" << std::endl;
}

void Publisher::handleCommand(const MqttClient::Command& c) {
    if (!handlers_ || !client_) return;
    // Every command is logged with its topic, as one short printable line and
    // at most ten a second (a flood is counted, not printed); a refused one
    // by refuse().
    const auto logCommand = [&](const char* what) {
        std::size_t left = 0;
        const bool logIt = commandLog_.admit(MeasureCycle::systemSeconds(), &left);
        if (logIt)
            out_ << "MQTT: command |" << logSafe(c.payload) << "| on " << topic_ << "/cmd"
                 << (c.responseTopic.empty() ? std::string()
                                             : ", reply to " + logSafe(c.responseTopic))
                 << what << droppedNote(left) << std::endl;
        return logIt;
    };
    // Cut to its first kMaxRequestBytes by the client: never carried out.
    if (c.tooLong) {
        logCommand(" refused: too long");
        reply(c, wmserver::kErrTooLong);
        return;
    }
    const wmserver::Request request = wmserver::parseRequest(c.payload);
    if (wmv_.publish.commands != PublishConfig::Commands::All && wmserver::changesState(request)) {
        refuse(c);
        return;
    }
    const bool logIt = logCommand("");
    ++commandsRun_;
    const wmserver::Outcome o = wmserver::handleRequest(request, wmv_, *handlers_);
    if (o.invalid && logIt)
        out_ << "vekwave MQTT: invalid request |" << logSafe(c.payload) << "|" << std::endl;
    switch (o.action) {
    case wmserver::Outcome::Action::Reply:
        if (!o.reply.empty()) reply(c, o.reply);
        break;
    case wmserver::Outcome::Action::Close:
        break; // no connection of its own to close
    case wmserver::Outcome::Action::Die:
        if (die_) die_();
        break;
    }
}

void Publisher::finish() {
    detach();
    if (!client_) return;
    stopSender();
    client_->stop();
    for (const std::string& line : client_->takeLog())
        out_ << line << std::endl;
    out_ << "MQTT: disconnected from broker " << client_->address() << "; " << published()
         << " readings published, " << dropped() << " dropped" << std::endl;
    // The counts stay as they were for the host's last look.
    finalPublished_ = published();
    finalDropped_ = dropped();
    finalCommandCounts_ = client_->commandCounts();
    client_.reset();
}

} // namespace publish
