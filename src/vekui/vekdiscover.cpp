/*
 * Finds instruments by trying addresses and asking each for its info text. Searches are
 * step-by-step objects: each call to next continues where the last one stopped and returns one
 * match, or nothing once the search is exhausted. The serial search walks the list of ports; the
 * network search sends datagrams, listens for answers and then scans the neighbouring addresses.
 * Both pass their candidates to check_connection, which applies the filter and name and turns
 * failures into no match. In a test run the network side refuses addresses that are not loopback.
 */
#include "vekui/vekdiscover.h"

#include "vekui/veklog.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QSerialPortInfo>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kTrialTimeout = 0.2;  // serial candidates, broadcast answerers
constexpr double kScanTimeout = 0.01;  // each address of the subnet scan
constexpr int kListenStepMs = 100;     // one listening step
constexpr double kListenSeconds = 2.0; // listening after the sends
// Longer datagrams are cut to this size, which does no harm because only the sender's address is
// used.
constexpr std::size_t kDatagramMax = 32;

std::string join(const std::vector<std::string>& v, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i)
        out += (i ? sep : "") + v[i];
    return out;
}

// The added comma closes the last item, so no extra step is needed after the loop. Items are
// trimmed and empty ones dropped: "a, ,b" gives "a" and "b".
std::vector<std::string> splitComma(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s + ",") {
        if (c == ',') {
            cur = vekparse::trim(cur);
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return out;
}

// Accepts the whole 127.x.x.x range. Text that is not a numeric IPv4 address is refused, so a name
// such as "localhost" does not pass.
bool isLoopback(const std::string& addr) {
    in_addr a{};
    if (::inet_pton(AF_INET, addr.c_str(), &a) != 1) return false;
    return (ntohl(a.s_addr) >> 24) == 127;
}

// A variable that is set but empty counts as not set.
bool underTest() {
    const char* v = std::getenv("VEKWAVE_TEST_RUN");
    return v && *v;
}

void stopIfAsked(const VekAbort& abort) {
    // An empty function object means that the search cannot be aborted, hence the first test.
    if (abort && abort()) throw SearchAborted();
}

// The serial-port search.
class UsbSearch : public VekSearch {
public:
    // The port list is taken once, here; a port plugged in later is seen only by a new search.
    UsbSearch(VekFilter filter, std::optional<std::string> name, VekAbort abort)
        : filter_(std::move(filter)), name_(std::move(name)), abort_(std::move(abort)),
          ports_(QSerialPortInfo::availablePorts()) {}

    std::optional<VekFound> next() override {
        while (i_ < ports_.size()) {
            stopIfAsked(abort_);
            // The index moves on before the trial, so the next call starts behind this port
            // whether or not it matched.
            const QSerialPortInfo& p = ports_[i_++];
            if (!isInstrumentPort(p.description().toStdString())) continue;
            // On Linux the port is opened by its device path.
            const std::string port = p.systemLocation().toStdString();
            qCInfo(vekLog).noquote() << "USB test " + QString::fromStdString(port);
            if (auto r = check_connection(port, filter_, name_, kTrialTimeout)) return r;
        }
        return std::nullopt;
    }

private:
    VekFilter filter_;
    std::optional<std::string> name_;
    VekAbort abort_;
    QList<QSerialPortInfo> ports_;
    int i_ = 0;
};

// The network search: datagrams, listening for answers, then the /24 scan.
class EthSearch : public VekSearch {
public:
    // Only stores the settings; the socket is opened and traffic starts with the first call to
    // next.
    EthSearch(VekFilter filter, std::optional<std::string> name, VekAbort abort, VekEthNet net,
              int port)
        : filter_(std::move(filter)), name_(std::move(name)), abort_(std::move(abort)),
          net_(std::move(net)), port_(port) {}

    ~EthSearch() override {
        if (fd_ >= 0) ::close(fd_);
    }

    // Falls through the phases in order. A match returns without changing the phase, so the next
    // call resumes listening or scanning at the same point, and after Done each call returns
    // nothing.
    std::optional<VekFound> next() override {
        if (phase_ == Phase::Start) {
            sendDatagrams();
            phase_ = Phase::Listen;
        }
        if (phase_ == Phase::Listen) {
            if (auto r = listen()) return r;
            ::close(fd_);
            // Marks the descriptor as closed, so the destructor does not close it a second time.
            fd_ = -1;
            phase_ = Phase::Scan;
        }
        if (phase_ == Phase::Scan) {
            if (auto r = scan()) return r;
            phase_ = Phase::Done;
        }
        return std::nullopt;
    }

private:
    enum class Phase { Start, Listen, Scan, Done };

    void sendDatagrams() {
        // Comes before the socket is opened, so a refused network sees no traffic at all.
        checkSafeNet(net_);
        qCInfo(vekLog).noquote() << "Broadcasting for devices from " +
                                        QString::fromStdString(join(net_.own, ", "));
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw SocketError(std::strerror(errno));
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        // The socket listens on the same port that the datagrams are sent to. Failure to bind is
        // fatal, since answers sent to that port could not be received.
        any.sin_port = htons(static_cast<uint16_t>(port_));
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
            throw SocketError(std::string("cannot bind the discovery port: ") +
                              std::strerror(errno));
        // Each datagram carries one of the own addresses as text, and each goes to each broadcast
        // address: two own addresses and one broadcast address make two datagrams.
        for (const std::string& own : net_.own) {
            for (const std::string& to : net_.broadcast) {
                sockaddr_in dst{};
                dst.sin_family = AF_INET;
                dst.sin_port = htons(static_cast<uint16_t>(port_));
                if (::inet_pton(AF_INET, to.c_str(), &dst.sin_addr) != 1)
                    throw SocketError("bad broadcast address " + to);
                if (::sendto(fd_, own.data(), own.size(), 0, reinterpret_cast<sockaddr*>(&dst),
                             sizeof dst) < 0)
                    throw SocketError(std::string("cannot send a discovery datagram: ") +
                                      std::strerror(errno));
            }
        }
        // The two seconds start after the last send. The end is a fixed moment, so time that the
        // caller spends between calls to next counts too.
        listenEnd_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(kListenSeconds));
    }

    std::optional<VekFound> listen() {
        while (Clock::now() < listenEnd_) {
            stopIfAsked(abort_);
            pollfd p{fd_, POLLIN, 0};
            // Short steps let the abort request be looked at about ten times a second while
            // nothing arrives.
            const int r = ::poll(&p, 1, kListenStepMs);
            if (r <= 0) continue;
            char buf[kDatagramMax];
            sockaddr_in src{};
            socklen_t len = sizeof src;
            if (::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len) < 0)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &src.sin_addr, text, sizeof text);
            const std::string from = text;
            // A broadcast can come back to its sender, and one instrument may answer several
            // datagrams; neither should lead to another trial.
            if (isOwn(from) || found_.count(from)) continue;
            // Noted before the trial, so an address that failed or did not match is not tried
            // again, neither here nor in the scan.
            found_.insert(from);
            if (auto f = check_connection(from, filter_, name_, kTrialTimeout)) return f;
        }
        return std::nullopt;
    }

    std::optional<VekFound> scan() {
        for (; ownIndex_ < net_.own.size(); ++ownIndex_, host_ = 2) {
            const std::string& own = net_.own[ownIndex_];
            const std::string prefix = own.substr(0, own.rfind('.'));
            // A value of 2 means that this prefix has not been started. The test must be skipped
            // when resuming, because the prefix is by then in scanned_ and the rest of its
            // addresses would be lost.
            if (host_ == 2) {
                // Two own addresses in the same subnet share a prefix, which is scanned just once.
                if (scanned_.count(prefix)) continue;
                scanned_.insert(prefix);
                qCInfo(vekLog).noquote()
                    << QString::asprintf("Testing addresses in %s.*", prefix.c_str());
            }
            while (host_ <= 255) {
                stopIfAsked(abort_);
                // Counts up before the trial, so a match is not found again by the next call.
                const std::string addr = prefix + "." + std::to_string(host_++);
                if (found_.count(addr)) continue;
                if (auto f = check_connection(addr, filter_, name_, kScanTimeout)) return f;
            }
        }
        return std::nullopt;
    }

    bool isOwn(const std::string& a) const {
        for (const auto& o : net_.own)
            if (o == a) return true;
        return false;
    }

    VekFilter filter_;
    std::optional<std::string> name_;
    VekAbort abort_;
    VekEthNet net_;
    int port_;
    Phase phase_ = Phase::Start;
    int fd_ = -1;
    Clock::time_point listenEnd_;
    std::set<std::string> found_;
    std::set<std::string> scanned_;
    std::size_t ownIndex_ = 0;
    int host_ = 2;
};

} // namespace

// The environment variable comes first and replaces the real interfaces altogether; its addresses
// must be loopback, test run or not. Set but empty, it leaves no broadcast address, so no datagram
// is sent. Without it a test run is refused, and otherwise the machine's IPv4 addresses are used.
VekEthNet defaultEthNet() {
    VekEthNet net;
    if (const char* env = std::getenv("VEKWAVE_DISCOVERY_ADDRESSES")) {
        net.broadcast = splitComma(env);
        for (const auto& a : net.broadcast)
            if (!isLoopback(a))
                throw std::runtime_error("VEKWAVE_DISCOVERY_ADDRESSES holds " + a +
                                         ", which is not a loopback address");
        net.own = {"127.0.0.1"};
        return net;
    }
    if (underTest())
        throw std::runtime_error("Discovery on the real network interfaces refused in a test run "
                                 "(VEKWAVE_DISCOVERY_ADDRESSES is not set)");
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol) continue;
        const std::string s = a.toString().toStdString();
        if (s != "127.0.0.1") net.own.push_back(s);
    }
    net.broadcast = {"255.255.255.255"};
    return net;
}

// Covers networks handed to find_eth directly, which do not go through the checks in
// defaultEthNet. Outside a test run it does nothing.
void checkSafeNet(const VekEthNet& net) {
    if (!underTest()) return;
    for (const auto* list : {&net.own, &net.broadcast})
        for (const auto& a : *list)
            if (!isLoopback(a))
                throw std::runtime_error("Discovery to " + a + " refused in a test run");
}

// No filter lets everything pass, but a filter with an empty list matches nothing. The entries are
// searched for as parts of the first word only: with "AB12 rev 3", "B1" matches and "rev" does
// not. Text without a space is taken as a whole.
bool check_filter(const std::string& info, const VekFilter& filter) {
    if (!filter) return true;
    const std::string type = info.substr(0, info.find(' '));
    for (const auto& f : *filter)
        if (type.find(f) != std::string::npos) return true;
    return false;
}

std::optional<VekFound> check_connection(const std::string& addr, const VekFilter& filter,
                                         const std::optional<std::string>& name, double timeout) {
    try {
        // The check on opening is off because info(true) on the next line asks the same question;
        // with it on, each candidate would be queried twice. The time-out limits both the
        // connecting and the wait for the reply.
        VekDevice dev(addr, std::nullopt, timeout, std::nullopt, false);
        const std::string info = join(dev.info(true), " ");
        // Closed before returning, so the caller can open the same address; a serial port in
        // particular may not allow two users.
        dev.close();
        if (!check_filter(info, filter)) return std::nullopt;
        // The name may stand anywhere in the info text, unlike the filter, which looks at the
        // first word only. Upper and lower case must match.
        if (name && info.find(*name) == std::string::npos) return std::nullopt;
        return VekFound{addr, info};
    } catch (const VekError& e) {
        // Most addresses tried have no instrument behind them, so failures are expected; they go
        // to the debug log and the search continues.
        qCDebug(vekLog).noquote() << QString::fromStdString(addr + ": " + e.debugForm());
    } catch (const std::runtime_error& e) {
        qCDebug(vekLog).noquote() << QString::fromStdString(addr + ": " + e.what());
    } catch (...) {
    }
    return std::nullopt;
}

bool isInstrumentPort(const std::string& description) {
    // Tested first, because a description can hold both marks: "STM32 STLink" would otherwise pass
    // on its "STM".
    if (description.find("STLink") != std::string::npos) return false;
    std::string upper = description;
    // Only "USB SERIAL" is compared without regard to case; "STM" and "CP210" must appear exactly
    // so. The step through unsigned char is needed because toupper is undefined for negative
    // values.
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return description.find("STM") != std::string::npos ||
           upper.find("USB SERIAL") != std::string::npos ||
           description.find("CP210") != std::string::npos;
}

std::unique_ptr<VekSearch> find_usb(const VekFilter& filter, const std::optional<std::string>& name,
                                    VekAbort abort) {
    return std::make_unique<UsbSearch>(filter, name, std::move(abort));
}

std::unique_ptr<VekSearch> find_eth(const VekFilter& filter, const std::optional<std::string>& name,
                                    VekAbort abort, int port, std::optional<VekEthNet> net) {
    // The default network is looked up only when none is given, and here rather than in next, so
    // its exceptions come from this call.
    return std::make_unique<EthSearch>(filter, name, std::move(abort), net ? *net : defaultEthNet(),
                                       port);
}

// Repeats both searches, serial first, until something matches. The time is looked at only between
// rounds, so a round under way is finished even if it overruns, and a time-out of 0 throws without
// searching. Each round builds new searches and so sees newly attached ports.
std::unique_ptr<VekDevice> find_device(const VekFilter& filter,
                                       const std::optional<std::string>& name, double timeout) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeout));
    while (Clock::now() < deadline) {
        // The match is opened afresh with a time-out of one second and a query, since the trial
        // link is already closed. If that fails, the exception ends the whole search.
        if (auto r = find_usb(filter, name)->next())
            return std::make_unique<VekDevice>(r->addr, std::nullopt, 1.0, std::nullopt, true);
        if (auto r = find_eth(filter, name)->next())
            return std::make_unique<VekDevice>(r->addr, std::nullopt, 1.0, std::nullopt, true);
    }
    throw std::runtime_error("Device not found");
}
