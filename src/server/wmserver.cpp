#include "server/wmserver.h"

#include "core/wmv.h"
#include "device/wavemeter.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <poll.h>
#include <utility>
#include <vector>

namespace {

constexpr int kBacklog = 3;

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
      die_([&wmv] { serverDie(wmv); }) {}

WmServer::~WmServer() {
    for (ServerClient* c : wmv_.connect_list)
        delete c;
    wmv_.connect_list.clear();
    if (wmv_.wms == this) wmv_.wms = nullptr;
}

quint16 WmServer::serverPort() const {
    return serv_ ? static_cast<quint16>(serv_->port()) : 0;
}

// One zero-time-out readiness check over the listening socket and the clients.
// A client whose peer has finished sending is no longer watched for reading
// (it would always be readable); it stays until its queued reply is sent.
void WmServer::CheckSocket() {
    auto& list = wmv_.connect_list;
    std::vector<pollfd> fds;
    fds.reserve(list.size() + 1);
    if (serv_) fds.push_back({serv_->fd(), POLLIN, 0});
    const std::size_t first = fds.size();
    for (const ServerClient* c : list) {
        short events = c->peerFinished() ? 0 : POLLIN;
        if (c->hasPending()) events |= POLLOUT;
        fds.push_back({c->fd(), events, 0});
    }
    if (::poll(fds.data(), fds.size(), 0) <= 0) return;

    if (serv_ && (fds[0].revents & POLLIN)) {
        std::string peer;
        const int fd = serv_->accept(&peer);
        if (fd >= 0) {
            list.push_back(new ServerClient(fd, peer));
            std::cout << "vekwave server: client (" << peer << ") connected" << std::endl;
        }
    }
    // Clients as they were when polled; the list changes as they are served.
    // The scan starts after the client served last, so that clients that
    // always have a request waiting take turns instead of the first in the
    // list being served on every tick and the others starving.
    std::vector<std::pair<ServerClient*, short>> ready;
    const std::size_t n = fds.size() - first;
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t k = first + (nextClient_ + j) % n;
        if (fds[k].revents != 0) ready.emplace_back(list[k - first], fds[k].revents);
    }
    for (const auto& [c, revents] : ready) {
        if (c->hasPending() && !c->flush()) {
            fail(c);
            continue;
        }
        if (c->peerFinished()) {
            if (!c->hasPending()) finish(c);
            continue;
        }
        if (!(revents & (POLLIN | POLLHUP | POLLERR))) continue;
        std::string request;
        switch (c->read(wmserver::kMaxRequestBytes, &request)) {
        case ServerClient::Read::Data: {
            const auto at = std::find(list.begin(), list.end(), c);
            nextClient_ = static_cast<std::size_t>(at - list.begin()) + 1;
            serve(c, request);
            return; // one request per tick
        }
        case ServerClient::Read::Finished:
            if (!c->hasPending()) finish(c);
            break;
        case ServerClient::Read::Failed:
            fail(c);
            break;
        case ServerClient::Read::Nothing:
            break;
        }
    }
}

void WmServer::serve(ServerClient* client, const std::string& bytes) {
    const wmserver::Request request = wmserver::parseRequest(bytes);
    const wmserver::Outcome out = wmserver::handleRequest(request, wmv_, *handlers_);
    if (out.invalid)
        std::cout << "vekwave server: invalid request |" << request.command << "|" << std::endl;
    switch (out.action) {
    case wmserver::Outcome::Action::Die:
        die_();
        return;
    case wmserver::Outcome::Action::Close:
        drop(client);
        return;
    case wmserver::Outcome::Action::Reply:
        break;
    }
    if (!out.reply.empty() && !client->write(out.reply)) fail(client);
}

void WmServer::finish(ServerClient* client) {
    std::cout << "vekwave server: client (" << client->peer() << ") disconnected" << std::endl;
    drop(client);
}

void WmServer::fail(ServerClient* client) {
    const std::string peer = client->peer();
    std::cout << "vekwave server: error processing request from " << peer << std::endl;
    std::cout << "vekwave server: " << client->errorString() << std::endl;
    std::cout << "vekwave server: closing connection to " << peer << std::endl;
    drop(client);
}

void WmServer::drop(ServerClient* client) {
    auto& list = wmv_.connect_list;
    list.erase(std::remove(list.begin(), list.end(), client), list.end());
    delete client;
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
