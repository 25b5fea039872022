/*
 * Turns received bytes into requests and reads their arguments. Bytes go in through feed, and peek
 * cuts the next item and holds it until pop, so a caller can look at a request and leave it for
 * later. The time passed to feed and peek must come from the same clock, since their difference
 * decides when an unended line counts as complete.
 */
#include "server/request.h"

#include <QString>
#include <QStringList>

namespace wmserver {

Request parseRequest(const std::string& bytes) {
    const QString text = QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size())).trimmed();
    // split gives at least one field even for empty text, so front() is valid. " WAVE ,nm" becomes
    // command "wave" with argument "nm".
    const QStringList fields = text.split(QLatin1Char(','));
    Request r;
    r.command = fields.front().trimmed().toLower().toStdString();
    for (int i = 1; i < fields.size(); ++i)
        r.args.push_back(fields[i].toStdString());
    return r;
}

void LineFramer::feed(std::string_view bytes, double now) {
    if (bytes.empty()) return;
    buf_.append(bytes.data(), bytes.size());
    lastData_ = now;
}

void LineFramer::finish() {
    finished_ = true;
}

bool LineFramer::hasLine() const {
    return front_.has_value() || buf_.find('\n') != std::string::npos ||
           buf_.size() > kMaxRequestBytes + 1;
}

const LineFramer::Item* LineFramer::peek(double now) {
    // Cut only when nothing is held, so repeated peeks return the same item until pop.
    if (!front_) front_ = cut(now);
    return front_ ? &*front_ : nullptr;
}

std::optional<LineFramer::Item> LineFramer::cut(double now) {
    for (;;) {
        const std::size_t lf = buf_.find('\n');
        if (discarding_) {
            // Still inside the overlong line: its bytes are thrown away as they come, so it cannot
            // fill the buffer.
            if (lf == std::string::npos) {
                buf_.clear();
                return std::nullopt;
            }
            buf_.erase(0, lf + 1);
            discarding_ = false;
            continue;
        }
        if (lf != std::string::npos) {
            std::string line = buf_.substr(0, lf);
            buf_.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // "wave" taken after the idle time and then a late "\n" would otherwise give a second,
            // empty request.
            const bool lateLineEnd = afterIdle_ && line.empty();
            afterIdle_ = false;
            if (lateLineEnd) continue;
            if (line.size() > kMaxRequestBytes) return Item{Item::Kind::TooLong, {}};
            return Item{Item::Kind::Request, std::move(line)};
        }
        // No line end yet. A CR may still be followed by its LF.
        const std::size_t held = buf_.size() - (!buf_.empty() && buf_.back() == '\r' ? 1 : 0);
        // 256 characters and a CR are 257 bytes but still allowed, as the LF may follow.
        if (held > kMaxRequestBytes) {
            buf_.clear();
            discarding_ = !finished_;
            afterIdle_ = false;
            return Item{Item::Kind::TooLong, {}};
        }
        if (buf_.empty()) return std::nullopt;
        if (finished_ || now - lastData_ >= kRequestIdleSeconds) {
            std::string line;
            line.swap(buf_);
            if (line.back() == '\r') line.pop_back();
            // After finish no late line end can arrive, so nothing needs dropping.
            afterIdle_ = !finished_;
            return Item{Item::Kind::Request, std::move(line)};
        }
        return std::nullopt;
    }
}

// Arguments are untrimmed, so "fast, 1" passes " 1" and gives nullopt.
std::optional<bool> parseFlag(const std::vector<std::string>& args) {
    const std::string flag = args.empty() ? std::string("true") : args.front();
    if (flag == "1" || flag == "true") return true;
    if (flag == "0" || flag == "false") return false;
    return std::nullopt;
}

Unit unitOf(const Request& r, Unit displayUnit) {
    if (r.args.empty()) return displayUnit;
    return parseUnit(r.args.front()).value_or(displayUnit);
}

} // namespace wmserver
