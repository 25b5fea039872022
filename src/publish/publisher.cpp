#include "publish/publisher.h"

#include "core/wmv.h"
#include "measure/cycle.h"
#include "publish/readingjson.h"
#include "server/commands.h"
#include "server/request.h"

#include <QFile>

#include <unistd.h>

namespace publish {

namespace {

// Reports of dropped readings come at most this often (s).
constexpr double kDropReportInterval = 10.0;

} // namespace

std::optional<std::string> readPasswordFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    std::string line = file.readLine(4096).toStdString();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.empty()) return std::nullopt;
    return line;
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
    }
    o.cafile = c.cafile;
    o.statusTopic = topic_ + "/status";
    if (c.commands && handlers_) o.commandTopic = topic_ + "/cmd";
    client_ = std::make_unique<MqttClient>(o);
    client_->setRetained(topic_ + "/info", infoJson(infoOf(wmv_)));
    std::string error;
    if (!client_->start(error)) {
        out_ << "MQTT: " << error << "; not publishing" << std::endl;
        client_.reset();
        return false;
    }
    out_ << "MQTT: publishing to " << client_->address() << " on " << topic_ << "/reading"
         << (c.every == PublishConfig::Every::Measurement ? " (every measurement)"
                                                          : " (every display step)")
         << (o.commandTopic.empty() ? "; commands off" : "; commands on " + o.commandTopic)
         << std::endl;
    poll();
    return true;
}

void Publisher::attach(MeasureCycle& cycle) {
    cycle.hooks().measured = [this] { onMeasured(); };
    cycle.hooks().displayed = [this] { onDisplayed(); };
}

void Publisher::onMeasured() {
    if (wmv_.publish.every == PublishConfig::Every::Measurement) publishReading();
}

void Publisher::onDisplayed() {
    if (wmv_.publish.every == PublishConfig::Every::Display) publishReading();
}

void Publisher::publishReading() {
    if (!client_) return;
    // Only a measurement not yet published: a display step without a new
    // good measurement publishes nothing (no stale value as a new reading).
    if (!wmv_.last_good_time || wmv_.wavelength == 0.0) return;
    if (lastPublished_ && *lastPublished_ == *wmv_.last_good_time) return;
    lastPublished_ = wmv_.last_good_time;
    client_->publish(readingTopic_, readingJson(readingOf(wmv_)));
}

void Publisher::poll() {
    if (!client_) return;
    for (const std::string& line : client_->takeLog())
        out_ << line << std::endl;
    const std::uint64_t d = client_->dropped();
    const double now = MeasureCycle::systemSeconds();
    if (d != droppedReported_ && now - lastDropReport_ >= kDropReportInterval) {
        out_ << "MQTT: " << d << " readings dropped so far (broker " << client_->address()
             << (client_->connected() ? " connected" : " not connected") << ")" << std::endl;
        droppedReported_ = d;
        lastDropReport_ = now;
    }
    if (tip_) {
        const std::string tip = tipText();
        if (tip != lastTip_) {
            lastTip_ = tip;
            tip_(tip);
        }
    }
    for (const std::string& cmd : client_->takeCommands())
        handleCommand(cmd);
    if (const std::size_t left = commandLog_.takeDropped(MeasureCycle::systemSeconds()))
        out_ << "vekwave MQTT: " << left << " more invalid requests dropped from the log"
             << std::endl;
}

std::string Publisher::tipText() const {
    if (!client_) return {};
    return "MQTT broker " + client_->address() +
           (client_->connected() ? ": connected, " : ": not connected, ") +
           std::to_string(client_->dropped()) + " readings dropped";
}

void Publisher::handleCommand(const std::string& payload) {
    if (!handlers_ || !client_) return;
    const wmserver::Outcome o =
        wmserver::handleRequest(wmserver::parseRequest(payload), wmv_, *handlers_);
    std::size_t left = 0;
    if (o.invalid && commandLog_.admit(MeasureCycle::systemSeconds(), &left))
        out_ << "vekwave MQTT: invalid request |" << logSafe(payload) << "|" << droppedNote(left)
             << std::endl;
    switch (o.action) {
    case wmserver::Outcome::Action::Reply:
        if (!o.reply.empty()) client_->publish(topic_ + "/cmd/reply", o.reply);
        break;
    case wmserver::Outcome::Action::Close:
        break; // no connection of its own to close
    case wmserver::Outcome::Action::Die:
        if (die_) die_();
        break;
    }
}

void Publisher::finish() {
    if (!client_) return;
    client_->stop();
    for (const std::string& line : client_->takeLog())
        out_ << line << std::endl;
    out_ << "MQTT: disconnected from broker " << client_->address() << "; " << client_->queued()
         << " readings published, " << client_->dropped() << " dropped" << std::endl;
    client_.reset();
}

} // namespace publish
