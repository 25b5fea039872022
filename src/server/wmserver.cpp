#include "server/wmserver.h"

#include "core/wmv.h"
#include "server/widgethandlers.h"

#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVariant>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kBacklog = 3;

// The client's address, kept from when it connected (a closed socket forgets it).
const char* const kPeerProperty = "vekPeer";

std::string peerOf(const QTcpSocket* s) {
    const QVariant kept = s->property(kPeerProperty);
    return (kept.isValid() ? kept.toString() : s->peerAddress().toString()).toStdString();
}

// A bound, listening IPv4 socket, or -1.
int listenOn(const std::string& address, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (port < 0 || port > 65535 || inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd, kBacklog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::unique_ptr<QTcpServer> serve_connect(Wmv& wmv, const std::string& address, int port) {
    const int fd = listenOn(address, port);
    auto serv = std::make_unique<QTcpServer>();
    if (fd < 0 || !serv->setSocketDescriptor(fd)) {
        if (fd >= 0) ::close(fd);
        std::cerr << "Unable to open server port " << port << std::endl;
        wmv.server_port = 0;
        return nullptr;
    }
    std::cout << "Server started on " << address << ":" << port << std::endl;
    return serv;
}

std::string findmyip() {
    const QHostInfo info = QHostInfo::fromName(QHostInfo::localHostName());
    for (const QHostAddress& a : info.addresses()) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol) continue;
        const QString text = a.toString();
        if (!text.startsWith(QLatin1String("127."))) return text.toStdString();
    }
    return {};
}

WmServer::WmServer(Wmv& wmv, std::unique_ptr<QTcpServer> serv)
    : WmServer(wmv, std::move(serv), wmserver::makeWidgetHandlers(wmv)) {}

WmServer::WmServer(Wmv& wmv, std::unique_ptr<QTcpServer> serv,
                   std::unique_ptr<wmserver::ServerHandlers> handlers)
    : wmv_(wmv), serv_(std::move(serv)), handlers_(std::move(handlers)),
      die_([&wmv] { serverDie(wmv); }) {}

WmServer::~WmServer() {
    for (QTcpSocket* c : wmv_.connect_list)
        delete c;
    wmv_.connect_list.clear();
    if (wmv_.wms == this) wmv_.wms = nullptr;
}

quint16 WmServer::serverPort() const {
    return serv_ ? serv_->serverPort() : 0;
}

// Readiness comes from the event loop, which runs between ticks: the listening
// socket queues accepted clients and every client buffers what has arrived, so
// the poll itself makes no system call unless there is work.
void WmServer::CheckSocket() {
    if (serv_ && serv_->hasPendingConnections()) {
        if (QTcpSocket* c = serv_->nextPendingConnection()) {
            c->setProperty(kPeerProperty, c->peerAddress().toString());
            wmv_.connect_list.push_back(c);
            std::cout << "vekwave server: client (" << peerOf(c) << ") connected" << std::endl;
        }
    }
    auto& list = wmv_.connect_list;
    for (std::size_t i = 0; i < list.size();) {
        QTcpSocket* c = list[i];
        if (c->bytesAvailable() > 0) {
            const QByteArray request = c->read(wmserver::kMaxRequestBytes);
            if (serve(c, request)) return; // one request per tick
            continue;                      // c was dropped; list[i] is the next client
        }
        if (c->state() != QAbstractSocket::ConnectedState) {
            // The client closed its end: nothing more can come.
            std::cout << "vekwave server: client (" << peerOf(c) << ") disconnected" << std::endl;
            drop(c, false);
            continue;
        }
        ++i;
    }
}

bool WmServer::serve(QTcpSocket* client, const QByteArray& bytes) {
    const wmserver::Request request = wmserver::parseRequest(bytes.toStdString());
    const wmserver::Outcome out = wmserver::handleRequest(request, wmv_, *handlers_);
    if (out.invalid)
        std::cout << "vekwave server: invalid request |" << request.command << "|" << std::endl;
    switch (out.action) {
    case wmserver::Outcome::Action::Die:
        die_();
        return true;
    case wmserver::Outcome::Action::Close:
        drop(client, true);
        return true;
    case wmserver::Outcome::Action::Reply:
        break;
    }
    if (out.reply.empty()) return true;
    const qint64 n = static_cast<qint64>(out.reply.size());
    if (client->state() != QAbstractSocket::ConnectedState ||
        client->write(out.reply.data(), n) != n) {
        fail(client);
        return false;
    }
    client->flush();
    return true;
}

void WmServer::fail(QTcpSocket* client) {
    const std::string peer = peerOf(client);
    std::cout << "vekwave server: error processing request from " << peer << std::endl;
    std::cout << "vekwave server: " << client->errorString().toStdString() << std::endl;
    std::cout << "vekwave server: closing connection to " << peer << std::endl;
    drop(client, false);
}

void WmServer::drop(QTcpSocket* client, bool graceful) {
    auto& list = wmv_.connect_list;
    list.erase(std::remove(list.begin(), list.end(), client), list.end());
    if (graceful)
        client->close();
    else
        client->abort();
    client->deleteLater();
}

std::unique_ptr<WmServer> startServer(Wmv& wmv) {
    if (wmv.usb || wmv.server_port == 0) return nullptr;
    const std::string address = wmv.server_address.empty() ? findmyip() : wmv.server_address;
    std::unique_ptr<QTcpServer> serv;
    if (!address.empty()) serv = serve_connect(wmv, address, wmv.server_port);
    if (!serv) {
        std::cout << "Unable to establish server" << std::endl;
        wmv.server_port = 0;
        return nullptr;
    }
    auto wms = std::make_unique<WmServer>(wmv, std::move(serv));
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
