#include "server/wmserver.h"

#include "core/wmv.h"
#include "device/wavemeter.h"
#include "measure/readingbus.h"
#include "server/access.h"
#include "server/commandtable.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kBacklog = 128;
// Connections accepted in one pass at most (the listen queue holds 128).
constexpr int kMaxAcceptsPerPass = 256;
// Requests answered in one pass at most, and reply bytes made in one pass
// (a spectrum is about 60 KB): then the next pass, at once, so that the
// clients keep taking turns and a spectrum burst does not hold the others.
constexpr int kMaxAnswersPerPass = 64;
constexpr std::size_t kMaxReplyBytesPerPass = 256u << 10;
// Bytes read from a client at once; nothing more is read while they wait.
constexpr std::size_t kReadBytes = 4096;
// How long the thread's poll waits at most: with bytes of an unfinished
// request (the 100 ms idle rule), and otherwise (the stall limit).
constexpr int kPartialWaitMs = 10;
constexpr int kIdleWaitMs = 100;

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
      wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), config_{serverSettings().control,
                                                                 serverSettings().max_clients,
                                                                 ServerLimits{}} {}

WmServer::~WmServer() {
    stop();
    for (ServerClient* c : clients_)
        delete c;
    clients_.clear();
    for (ServerClient* c : closing_)
        delete c;
    closing_.clear();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (wmv_.wms == this) wmv_.wms = nullptr;
}

quint16 WmServer::serverPort() const {
    return serv_ ? static_cast<quint16>(serv_->port()) : 0;
}

void WmServer::setControl(const ServerControl& control) {
    std::lock_guard<std::mutex> lock(configMutex_);
    config_.control = control;
    ++configVersion_;
}

void WmServer::setMaxClients(int n) {
    std::lock_guard<std::mutex> lock(configMutex_);
    config_.maxClients = n;
    ++configVersion_;
}

void WmServer::setLimits(const ServerLimits& limits) {
    std::lock_guard<std::mutex> lock(configMutex_);
    config_.limits = limits;
    ++configVersion_;
}

void WmServer::start() {
    if (thread_.joinable()) return;
    bus_ = handlers_ ? handlers_->bus() : nullptr;
    refreshSnapshot();
    takeConfig();
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void WmServer::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    wake();
    thread_.join();
    passDone_.notify_all();
}

void WmServer::wake() {
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

void WmServer::settle() {
    std::unique_lock<std::mutex> lock(passMutex_);
    if (!thread_.joinable() || stopping_) return;
    // The pass under way when called may have missed what came before the
    // call: the one after it has not. Each is woken, not waited for.
    const std::uint64_t start = passes_;
    for (const std::uint64_t target : {start + 1, start + 2}) {
        wake();
        if (!passDone_.wait_for(lock, std::chrono::seconds(5),
                                [&] { return passes_ >= target || stopping_; }))
            return;
    }
}

void WmServer::refreshSnapshot() {
    Snapshot s;
    s.unit = unitOfLabel(wmv_.units);
    s.minlambda = wmv_.minlambda;
    s.maxlambda = wmv_.maxlambda;
    s.exposureMs = wmv_.shutter;
    if (wmv_.serial == snapMade_.serial && s.unit == snapMade_.unit &&
        s.minlambda == snapMade_.minlambda && s.maxlambda == snapMade_.maxlambda &&
        s.exposureMs == snapMade_.exposureMs)
        return; // unchanged: no copy of the serial, no lock
    s.serial = wmv_.serial;
    snapMade_ = s;
    std::lock_guard<std::mutex> lock(snapMutex_);
    snap_ = std::move(s);
    ++snapVersion_;
}

void WmServer::flushLog() {
    for (const std::string& line : handover_.takeLog())
        *log_ << line << std::endl;
}

void WmServer::runQueued() {
    refreshSnapshot();
    flushLog();
    if (!handlers_) return;
    std::optional<wmserver::HandOver::Job> job = handover_.take();
    if (!job) return;
    wmserver::Outcome out = wmserver::handleRequest(job->request, wmv_, *handlers_);
    if (out.action == wmserver::Outcome::Action::Die) {
        flushLog();
        std::cout.flush();
        log_->flush();
        die_();
        out = wmserver::Outcome{}; // a test's die returns: the client goes on
    }
    refreshSnapshot(); // what the request changed, before its reply is sent
    handover_.finish({job->client, std::move(out)});
    wake();
}

void WmServer::takeConfig() {
    if (cfgSeen_ != configVersion_.load()) {
        std::lock_guard<std::mutex> lock(configMutex_);
        cfg_ = config_;
        cfgSeen_ = configVersion_.load();
    }
    if (snapSeen_ != snapVersion_.load()) {
        std::lock_guard<std::mutex> lock(snapMutex_);
        ctx_.displayUnit = snap_.unit;
        ctx_.serial = snap_.serial;
        ctx_.minlambda = snap_.minlambda;
        ctx_.maxlambda = snap_.maxlambda;
        ctx_.exposureMs = snap_.exposureMs;
        snapSeen_ = snapVersion_.load();
    }
}

void WmServer::run() {
    while (!stopping_.load()) {
        pass();
        {
            std::lock_guard<std::mutex> lock(passMutex_);
            ++passes_;
        }
        passDone_.notify_all();
    }
}

std::size_t WmServer::pendingBytes() const {
    std::size_t total = 0;
    for (const ServerClient* c : clients_)
        total += c->pending();
    return total;
}

void WmServer::logPeer(LogLimiter& limiter, double now, const std::string& line) {
    std::size_t dropped = 0;
    if (limiter.admit(now, &dropped)) handover_.log(line + droppedNote(dropped));
}

void WmServer::readFrom(ServerClient* c, double now) {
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
}

// Replies to handed-over requests, as the measurement thread finished them.
void WmServer::takeOutcomes() {
    for (wmserver::HandOver::Done& d : handover_.takeDone()) {
        const auto it = std::find_if(clients_.begin(), clients_.end(),
                                     [&](const ServerClient* c) { return c->id == d.client; });
        if (it == clients_.end()) continue; // gone meanwhile
        (*it)->waiting = false;
        apply(*it, d.outcome);
    }
}

// One pass: wait on the sockets and the wake-up, accept, send what is queued,
// read, take the measurement thread's replies, then answer the waiting
// requests with the clients taking turns. A client is watched for reading
// while it has room for more input and takes its replies; one whose peer has
// finished sending is not (it would always be readable) and stays until its
// replies are sent.
void WmServer::pass() {
    std::vector<pollfd> fds;
    fds.reserve(clients_.size() + 2);
    fds.push_back({wakeFd_, POLLIN, 0});
    if (serv_) fds.push_back({serv_->fd(), POLLIN, 0});
    const std::size_t first = fds.size();
    bool partial = false; // bytes of a request without its line end yet
    for (const ServerClient* c : clients_) {
        const bool reading =
            !c->peerFinished() && !c->requests.hasLine() && c->pending() <= cfg_.limits.stallBytes;
        short events = reading ? POLLIN : 0;
        if (c->hasPending()) events |= POLLOUT;
        fds.push_back({c->fd(), events, 0});
        partial = partial || (c->requests.hasInput() && !c->requests.hasLine() && !c->waiting);
    }
    const int timeout = again_ ? 0 : partial ? kPartialWaitMs : kIdleWaitMs;
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(wakeFd_, &count, sizeof count);
    }
    if (stopping_.load()) return;
    takeConfig(); // after the wait: what changed meanwhile applies to what came meanwhile
    const double now = clock_();
    if (serv_ && (fds[1].revents & POLLIN)) acceptWaiting(now);

    // Clients as they were when polled: send, then read.
    const std::size_t polledCount = fds.size() - first;
    const std::vector<ServerClient*> polled(clients_.begin(), clients_.begin() + polledCount);
    const std::vector<ServerClient*> accepted(clients_.begin() + polledCount, clients_.end());
    for (std::size_t k = 0; k < polled.size(); ++k) {
        ServerClient* c = polled[k];
        const short revents = fds[first + k].revents;
        if (c->hasPending() && (revents & (POLLOUT | POLLERR | POLLHUP)) && !c->flush()) {
            fail(c);
            continue;
        }
        if (!(fds[first + k].events & POLLIN) || !(revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        readFrom(c, now);
    }
    // A client accepted in this pass has usually sent its first request
    // already (connect, then send): read it now. A read that finds nothing
    // yet costs one system call.
    for (ServerClient* c : accepted)
        if (!c->closing) readFrom(c, now);
    takeOutcomes();

    // Requests, the clients taking turns from the one after the client served
    // last, one request of each per turn; clients that have taken all their
    // replies go first, so that clients which do not read cannot make the
    // others wait.
    queued_ = pendingBytes();
    const std::vector<ServerClient*> clients(clients_.begin(), clients_.end());
    const std::size_t n = clients.size();
    std::vector<std::size_t> order;
    order.reserve(n);
    for (bool waiting : {false, true})
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t k = (nextClient_ + j) % n;
            if (clients[k]->hasPending() == waiting) order.push_back(k);
        }
    int answered = 0;
    replied_ = 0;
    auto more = [&] { return answered < kMaxAnswersPerPass && replied_ < kMaxReplyBytesPerPass; };
    bool progress = n > 0;
    while (progress && more()) {
        progress = false;
        for (std::size_t j = 0; j < n && more(); ++j) {
            const std::size_t k = order[j];
            ServerClient* c = clients[k];
            if (c->closing) continue;
            if (serveNext(c, now) == Served::Done) {
                ++answered;
                progress = true;
                nextClient_ = k + 1;
            }
        }
    }
    again_ = progress && !more();
    if (n > 0) nextClient_ %= n;

    for (ServerClient* c : clients) {
        if (c->closing) continue;
        if (c->peerFinished() && !c->requests.hasInput() && !c->hasPending() && !c->waiting) {
            finish(c);
            continue;
        }
        watchStalled(c, now);
    }
    for (ServerClient* c : closing_)
        delete c;
    closing_.clear();
    reportDropped(now);
    clientCount_ = clients_.size();
    queuedBytes_ = pendingBytes();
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
                handover_.log("vekwave server: " + std::to_string(n) + " more messages about " +
                              what + " dropped");
}

void WmServer::acceptWaiting(double now) {
    for (int i = 0; i < kMaxAcceptsPerPass; ++i) {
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
        if (static_cast<int>(clients_.size()) >= cfg_.maxClients) {
            static const char busy[] = "ERR: too many clients\n";
            (void)!::send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            logPeer(refusalLog_, now,
                    "vekwave server: client (" + peer +
                        ") refused: " + std::to_string(cfg_.maxClients) +
                        " clients connected (server_max_clients)");
            continue;
        }
        auto* c = new ServerClient(fd, peer, address);
        c->id = nextId_++;
        clients_.push_back(c);
        logPeer(connectionLog_, now, "vekwave server: client (" + peer + ") connected");
    }
}

bool WmServer::permitted(const ServerClient* client) const {
    const ServerControl& control = cfg_.control;
    if (control.all) return true;
    return control.permits(client->address(),
                           control.local ? hostAddresses() : std::vector<Ipv4>{});
}

bool WmServer::mayServe(const ServerClient* client) const {
    const ServerLimits& limits = cfg_.limits;
    if (client->pending() > limits.stallBytes) return false;
    if (client->hasPending() && queued_ >= limits.queueSoft) return false;
    return queued_ + limits.replyReserve <= limits.queueMax;
}

WmServer::Served WmServer::serveNext(ServerClient* client, double now) {
    if (client->waiting || !mayServe(client)) return Served::Deferred;
    const wmserver::LineFramer::Item* item = client->requests.peek(now);
    if (!item) return Served::Deferred;
    if (item->kind == wmserver::LineFramer::Item::Kind::TooLong) {
        client->requests.pop();
        logPeer(requestLog_, now,
                "vekwave server: request too long from " + client->peer() + " (ignored)");
        reply(client, wmserver::kErrTooLong);
        return Served::Done;
    }
    wmserver::Request request = wmserver::parseRequest(item->text);
    const std::string quoted = logSafe(item->text);
    client->requests.pop();
    const wmserver::CommandRow* row = wmserver::findCommand(request.command);
    const bool steers = row && wmserver::steers(*row, request);
    // wave, width and uncert while acquisition is off: one step first.
    const bool measures = row && row->measuresWhenStopped && !(bus_ && bus_->acquiring());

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
    if (steers || measures) {
        client->waiting = true; // its later requests wait for this one
        handover_.push({client->id, std::move(request)});
        return Served::Done;
    }
    wmserver::ReadContext& ctx = ctx_;
    if (bus_) {
        ctx.reading = bus_->latest();
        ctx.displayReading = bus_->latestDisplay();
        ctx.spectrum = bus_->latestSpectrum();
    }
    const wmserver::Outcome out = wmserver::answerRead(request, ctx);
    ctx.reading.reset();
    ctx.spectrum.reset();
    if (out.invalid)
        logPeer(requestLog_, now,
                "vekwave server: invalid request |" + quoted + "| from " + client->peer());
    apply(client, out);
    return Served::Done;
}

void WmServer::apply(ServerClient* client, const wmserver::Outcome& out) {
    switch (out.action) {
    case wmserver::Outcome::Action::Close:
        drop(client);
        return;
    case wmserver::Outcome::Action::Die: // run on the measurement thread only
    case wmserver::Outcome::Action::Reply:
        reply(client, out.reply);
        return;
    }
}

void WmServer::reply(ServerClient* client, const std::string& text) {
    if (text.empty() || client->closing) return;
    replied_ += text.size();
    const std::size_t before = client->pending();
    if (!client->write(text)) {
        fail(client);
        return;
    }
    queued_ = queued_ - std::min(queued_, before) + client->pending();
}

// A client that leaves more than stallBytes of replies unread is not read
// from; when it has not taken them within stallSeconds it is closed.
void WmServer::watchStalled(ServerClient* client, double now) {
    const ServerLimits& limits = cfg_.limits;
    if (client->pending() <= limits.stallBytes) {
        client->stalledSince.reset();
        return;
    }
    if (!client->stalledSince) {
        client->stalledSince = now;
        return;
    }
    if (now - *client->stalledSince < limits.stallSeconds) return;
    logPeer(connectionLog_, now,
            "vekwave server: closing connection to " + client->peer() + ": " +
                std::to_string(client->pending()) + " bytes of replies unread for " +
                std::to_string(static_cast<int>(limits.stallSeconds)) + " s");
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
    if (connectionLog_.admit(clock_(), &dropped)) {
        handover_.log("vekwave server: error processing request from " + peer);
        handover_.log("vekwave server: " + client->errorString());
        handover_.log("vekwave server: closing connection to " + peer + droppedNote(dropped));
    }
    drop(client);
}

void WmServer::drop(ServerClient* client) {
    if (client->closing) return;
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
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
