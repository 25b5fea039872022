#include "server/wmserver.h"

#include "core/wmv.h"
#include "device/wavemeter.h"
#include "server/access.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kBacklog = 128;
// Connections accepted in one poll at most (the listen queue holds 128).
constexpr int kMaxAcceptsPerPoll = 256;
// Requests answered in one poll at most; of those that steer or run a
// measurement step, one.
constexpr int kMaxAnswersPerPoll = 64;
// Reply bytes made in one poll, beyond which the poll answers nothing more: a
// spectrum (about 60 KB) costs milliseconds to format, and the tick is the
// measurement's.
constexpr std::size_t kMaxReplyBytesPerPoll = 256u << 10;
// Bytes read from a client at once; nothing more is read while they wait.
constexpr std::size_t kReadBytes = 4096;

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

std::unique_ptr<ListeningSocket> serve_connect(Wmv& wmv, const std::string& address, int port) {
    auto serv = ListeningSocket::open(address, port, kBacklog);
    if (!serv) {
        std::cerr << "Unable to open server port " << port << std::endl;
        wmv.server_port = 0;
        return nullptr;
    }
    std::cout << "Server started on " << address << ":" << port << std::endl;
    return serv;
}

WmServer::WmServer(Wmv& wmv, std::unique_ptr<ListeningSocket> serv,
                   std::unique_ptr<wmserver::ServerHandlers> handlers)
    : wmv_(wmv), serv_(std::move(serv)), handlers_(std::move(handlers)),
      die_([&wmv] { serverDie(wmv); }), clock_(monotonicSeconds), log_(&std::cout),
      control_(serverSettings().control), maxClients_(serverSettings().max_clients) {}

WmServer::~WmServer() {
    for (ServerClient* c : wmv_.connect_list)
        delete c;
    wmv_.connect_list.clear();
    for (ServerClient* c : closing_)
        delete c;
    if (wmv_.wms == this) wmv_.wms = nullptr;
}

quint16 WmServer::serverPort() const {
    return serv_ ? static_cast<quint16>(serv_->port()) : 0;
}

std::size_t WmServer::queuedBytes() const {
    std::size_t total = 0;
    for (const ServerClient* c : wmv_.connect_list)
        total += c->pending();
    return total;
}

void WmServer::logPeer(LogLimiter& limiter, double now, const std::string& line) {
    std::size_t dropped = 0;
    if (limiter.admit(now, &dropped)) *log_ << line << droppedNote(dropped) << std::endl;
}

// One zero-time-out readiness check over the listening socket and the clients.
// A client is watched for reading while it has room for more input and takes
// its replies; one whose peer has finished sending is not (it would always be
// readable) and stays until its replies are sent.
void WmServer::CheckSocket() {
    auto& list = wmv_.connect_list;
    const double now = clock_();
    std::vector<pollfd> fds;
    fds.reserve(list.size() + 1);
    if (serv_) fds.push_back({serv_->fd(), POLLIN, 0});
    const std::size_t first = fds.size();
    bool busy = false; // something to do whatever the poll says
    for (const ServerClient* c : list) {
        const bool reading =
            !c->peerFinished() && !c->requests.hasLine() && c->pending() <= limits_.stallBytes;
        short events = reading ? POLLIN : 0;
        if (c->hasPending()) events |= POLLOUT;
        fds.push_back({c->fd(), events, 0});
        busy = busy || c->requests.hasInput() || c->hasPending() || c->peerFinished();
    }
    const int ready = ::poll(fds.data(), fds.size(), 0);
    if (ready <= 0 && !busy) {
        reportDropped(now);
        return;
    }
    if (serv_ && (fds[0].revents & POLLIN)) acceptWaiting(now);

    auto readFrom = [&](ServerClient* c) {
        std::string bytes;
        switch (c->read(kReadBytes, &bytes)) {
        case ServerClient::Read::Data:
            c->requests.feed(bytes, now);
            break;
        case ServerClient::Read::Finished:
            c->requests.finish();
            break;
        case ServerClient::Read::Failed:
            fail(c);
            break;
        case ServerClient::Read::Nothing:
            break;
        }
    };
    // Clients as they were when polled: send, then read.
    const std::vector<ServerClient*> polled(list.begin(), list.begin() + (fds.size() - first));
    const std::vector<ServerClient*> accepted(list.begin() + (fds.size() - first), list.end());
    for (std::size_t k = 0; k < polled.size(); ++k) {
        ServerClient* c = polled[k];
        const short revents = fds[first + k].revents;
        if (c->hasPending() && (revents & (POLLOUT | POLLERR | POLLHUP)) && !c->flush()) {
            fail(c);
            continue;
        }
        if (!(fds[first + k].events & POLLIN) || !(revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        readFrom(c);
    }
    // A client accepted in this poll has usually sent its first request
    // already (connect, then send): read it now, so that it is answered in
    // this poll and not one measurement step later. A read that finds
    // nothing yet costs one system call.
    for (ServerClient* c : accepted)
        if (!c->closing) readFrom(c);

    // Requests, the clients taking turns from the one after the client served
    // last, one request of each per turn; clients that have taken all their
    // replies go first, so that clients which do not read cannot make the
    // others wait.
    queued_ = queuedBytes();
    const std::vector<ServerClient*> clients(list.begin(), list.end());
    const std::size_t n = clients.size();
    std::vector<std::size_t> order;
    order.reserve(n);
    for (bool waiting : {false, true})
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t k = (nextClient_ + j) % n;
            if (clients[k]->hasPending() == waiting) order.push_back(k);
        }
    int answered = 0;
    bool steered = false;
    replied_ = 0;
    auto more = [&] { return answered < kMaxAnswersPerPoll && replied_ < kMaxReplyBytesPerPoll; };
    for (bool progress = n > 0; progress && more();) {
        progress = false;
        for (std::size_t j = 0; j < n && more(); ++j) {
            const std::size_t k = order[j];
            ServerClient* c = clients[k];
            if (c->closing) continue;
            switch (serveNext(c, now, &steered)) {
            case Served::Died:
                return;
            case Served::Done:
                ++answered;
                progress = true;
                nextClient_ = k + 1;
                break;
            case Served::Deferred:
                break;
            }
        }
    }
    if (n > 0) nextClient_ %= n;

    for (ServerClient* c : clients) {
        if (c->closing) continue;
        if (c->peerFinished() && !c->requests.hasInput() && !c->hasPending()) {
            finish(c);
            continue;
        }
        watchStalled(c, now);
    }
    for (ServerClient* c : closing_)
        delete c;
    closing_.clear();
    reportDropped(now);
}

// Counts of log lines that the limits held back, once their second is over.
void WmServer::reportDropped(double now) {
    const std::pair<LogLimiter*, const char*> limiters[] = {{&requestLog_, "requests"},
                                                            {&steeringLog_, "steering requests"},
                                                            {&connectionLog_, "connections"},
                                                            {&refusalLog_, "refused connections"}};
    for (const auto& [limiter, what] : limiters)
        if (limiter->pending() > 0)
            if (const std::size_t n = limiter->takeDropped(now))
                *log_ << "vekwave server: " << n << " more messages about " << what << " dropped"
                      << std::endl;
}

void WmServer::acceptWaiting(double now) {
    auto& list = wmv_.connect_list;
    for (int i = 0; i < kMaxAcceptsPerPoll; ++i) {
        int fd = -1;
        std::string peer, error;
        Ipv4 address = 0;
        switch (serv_->accept(&fd, &peer, &address, &error)) {
        case ListeningSocket::Accept::None:
            return;
        case ListeningSocket::Accept::Exhausted:
            logPeer(refusalLog_, now,
                    "vekwave server: connection refused: no file descriptor left (" + error + ")");
            continue;
        case ListeningSocket::Accept::Failed:
            logPeer(refusalLog_, now, "vekwave server: accepting a connection failed: " + error);
            return;
        case ListeningSocket::Accept::Client:
            break;
        }
        if (static_cast<int>(list.size()) >= maxClients_) {
            static const char busy[] = "ERR: too many clients\n";
            (void)!::send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            logPeer(refusalLog_, now,
                    "vekwave server: client (" + peer + ") refused: " +
                        std::to_string(maxClients_) + " clients connected (server_max_clients)");
            continue;
        }
        list.push_back(new ServerClient(fd, peer, address));
        logPeer(connectionLog_, now, "vekwave server: client (" + peer + ") connected");
    }
}

bool WmServer::permitted(const ServerClient* client) const {
    if (control_.all) return true;
    return control_.permits(client->address(),
                            control_.local ? hostAddresses() : std::vector<Ipv4>{});
}

bool WmServer::mayServe(const ServerClient* client) const {
    if (client->pending() > limits_.stallBytes) return false;
    if (client->hasPending() && queued_ >= limits_.queueSoft) return false;
    return queued_ + limits_.replyReserve <= limits_.queueMax;
}

WmServer::Served WmServer::serveNext(ServerClient* client, double now, bool* steered) {
    if (!mayServe(client)) return Served::Deferred;
    const wmserver::LineFramer::Item* item = client->requests.peek(now);
    if (!item) return Served::Deferred;
    if (item->kind == wmserver::LineFramer::Item::Kind::TooLong) {
        client->requests.pop();
        logPeer(requestLog_, now,
                "vekwave server: request too long from " + client->peer() + " (ignored)");
        reply(client, wmserver::kErrTooLong);
        return Served::Done;
    }
    const wmserver::Request request = wmserver::parseRequest(item->text);
    const bool steers = wmserver::changesState(request);
    const bool heavy = steers || (!wmv_.acquire && wmserver::measuresWhenStopped(request));
    if (heavy && *steered) return Served::Deferred; // one per poll
    const std::string quoted = logSafe(item->text);
    client->requests.pop();
    if (heavy) *steered = true;

    if (steers) {
        if (!permitted(client)) {
            logPeer(steeringLog_, now,
                    "vekwave server: refused |" + quoted + "| from " + client->peer() +
                        " (not permitted by server_control)");
            reply(client, wmserver::kErrNotPermitted);
            return Served::Done;
        }
        logPeer(steeringLog_, now, "vekwave server: |" + quoted + "| from " + client->peer());
    }
    const wmserver::Outcome out = wmserver::handleRequest(request, wmv_, *handlers_);
    if (out.invalid)
        logPeer(requestLog_, now,
                "vekwave server: invalid request |" + quoted + "| from " + client->peer());
    switch (out.action) {
    case wmserver::Outcome::Action::Die:
        std::cout.flush();
        log_->flush();
        die_();
        return Served::Died;
    case wmserver::Outcome::Action::Close:
        drop(client);
        return Served::Done;
    case wmserver::Outcome::Action::Reply:
        break;
    }
    reply(client, out.reply);
    return Served::Done;
}

void WmServer::reply(ServerClient* client, const std::string& text) {
    if (text.empty()) return;
    replied_ += text.size();
    const std::size_t before = client->pending();
    if (!client->write(text)) {
        fail(client);
        return;
    }
    queued_ = queued_ - before + client->pending();
}

// A client that leaves more than stallBytes of replies unread is not read
// from; when it has not taken them within stallSeconds it is closed.
void WmServer::watchStalled(ServerClient* client, double now) {
    if (client->pending() <= limits_.stallBytes) {
        client->stalledSince.reset();
        return;
    }
    if (!client->stalledSince) {
        client->stalledSince = now;
        return;
    }
    if (now - *client->stalledSince < limits_.stallSeconds) return;
    logPeer(connectionLog_, now,
            "vekwave server: closing connection to " + client->peer() + ": " +
                std::to_string(client->pending()) + " bytes of replies unread for " +
                std::to_string(static_cast<int>(limits_.stallSeconds)) + " s");
    drop(client);
}

void WmServer::finish(ServerClient* client) {
    logPeer(connectionLog_, clock_(),
            "vekwave server: client (" + client->peer() + ") disconnected");
    drop(client);
}

void WmServer::fail(ServerClient* client) {
    const std::string peer = client->peer();
    std::size_t dropped = 0;
    if (connectionLog_.admit(clock_(), &dropped))
        *log_ << "vekwave server: error processing request from " << peer << "\n"
              << "vekwave server: " << client->errorString() << "\n"
              << "vekwave server: closing connection to " << peer << droppedNote(dropped)
              << std::endl;
    drop(client);
}

void WmServer::drop(ServerClient* client) {
    if (client->closing) return;
    auto& list = wmv_.connect_list;
    list.erase(std::remove(list.begin(), list.end(), client), list.end());
    queued_ -= std::min(queued_, client->pending());
    client->closing = true;
    closing_.push_back(client);
}

std::unique_ptr<WmServer> startServer(Wmv& wmv,
                                      std::unique_ptr<wmserver::ServerHandlers> handlers) {
    if (wmv.usb || wmv.server_port == 0) return nullptr;
    // Without a configured address: the host's own, by the driver's one lookup.
    const std::string address = wmv.server_address.empty()
                                    ? Wavemeter::findmyip().value_or(std::string())
                                    : wmv.server_address;
    std::unique_ptr<ListeningSocket> serv;
    if (!address.empty()) serv = serve_connect(wmv, address, wmv.server_port);
    if (!serv) {
        std::cout << "Unable to establish server" << std::endl;
        wmv.server_port = 0;
        return nullptr;
    }
    auto wms = std::make_unique<WmServer>(wmv, std::move(serv), std::move(handlers));
    wmv.wms = wms.get();
    const ServerSettings& settings = serverSettings();
    std::cout << "Server control: " << settings.control.text()
              << (settings.control.all ? " (every peer may start, stop and steer)" : "")
              << std::endl;
    return wms;
}

void serverDie(Wmv& wmv) {
    if (wmv.recfile) {
        wmv.recfile->flush();
        wmv.recfile->close();
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}
