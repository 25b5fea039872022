/*
 * Turns commands into request and reply exchanges over one VekChannel, serial or TCP, chosen when
 * the link is opened. An exchange takes the mutex, throws away stale input, sends the command with
 * its line end and reads the reply; text, binary, dictionary and numeric queries are built on that
 * path. The functions with a leading underscore do the work and expect the mutex to be held, while
 * their public counterparts lock and then call them. The mutex is not recursive, so code that
 * holds it must not call a public function that locks. A connection closed by the peer drops the
 * channel, and reconnect opens a new one.
 */
#include "vekui/vekdevice.h"

#include "vekui/vekchannel.h"
#include "vekui/veklog.h"

#include <chrono>
#include <fstream>
#include <sstream>

namespace {

const std::string kCrlf = "\r\n";

// A string shorter than the prefix compares unequal, so short and empty replies need no separate
// test.
bool startsWith(const std::string& s, const std::string& p) {
    return s.compare(0, p.size(), p) == 0;
}

void logWrite(const std::string& bytes) {
    qCDebug(vekLog).noquote() << ">> " + QString::fromStdString(vekparse::printable(bytes));
}

void logReply(const std::string& bytes) {
    qCDebug(vekLog).noquote() << QString::fromStdString("<< " + std::to_string(bytes.size()) +
                                                        " = " + vekparse::printable(bytes));
}

} // namespace

// VekDevice -----------------------------------------------------------------

VekDevice::VekDevice(const std::string& addr, std::optional<int> port, double timeout,
                     std::optional<std::string> minver, bool check)
    : VekDevice(addr, VekDeviceOptions{port, timeout, std::move(minver), check}) {}

// Opens the link during construction, so a failure to connect or to answer leaves no object
// behind. With a minimum version the instrument is asked for its versions even when check is off,
// and a missing "UC" entry counts as unsupported.
VekDevice::VekDevice(const std::string& addr, const VekDeviceOptions& kws) {
    const vekparse::Address a = vekparse::normaliseAddress(addr, kws.port);
    connection_ = a.connection;
    is_usb_ = a.is_usb;
    host_ = a.host;
    port_ = a.port;
    reconnect(kws.timeout, kws.check);
    if (kws.minver) {
        const auto v = versions();
        const auto uc = v.find("UC");
        if (uc == v.end() || !check_version(*kws.minver, uc->second))
            throw PreconditionError("Unsupported firmware version; Please update to v" +
                                    *kws.minver + " or newer");
    }
}

VekDevice::~VekDevice() = default;

std::string VekDevice::debugForm() const {
    return "VekDevice(\"" + connection_ + "\")";
}

// The old channel is released first, since a serial port may refuse a second opening. If opening
// fails, the object stays without a channel but keeps the new time-out for the next attempt.
void VekDevice::reconnect(std::optional<double> timeout, bool check) {
    close();
    if (timeout) timeout_ = *timeout;
    {
        // The lock ends with this block because info(true) below takes it again through ask;
        // holding it any longer would deadlock.
        std::lock_guard<std::mutex> g(lock_);
        if (is_usb_)
            dev_ = openSerialChannel(connection_, timeout_);
        else
            dev_ = openTcpChannel(host_, port_, timeout_);
    }
    if (!check) return;
    try {
        info(true);
    } catch (...) {
        // Whatever went wrong in the query is replaced by one DeviceError, so callers see the same
        // failure for silence, an error reply or a lost link.
        throw DeviceError("Device did not respond to query", "info", this);
    }
}

void VekDevice::close() {
    dev_.reset();
}

bool VekDevice::connected() const {
    return dev_ != nullptr;
}

// Does not lock, because set_timeout and _recv_raw call it with the mutex already held.
double VekDevice::get_timeout() const {
    return dev_ ? dev_->timeout() : timeout_;
}

// Returns the former value, so a caller can restore it afterwards; without an argument it only
// reads. The value is also stored here, so it outlives the channel and serves the next reconnect.
double VekDevice::set_timeout(std::optional<double> val) {
    std::lock_guard<std::mutex> g(lock_);
    const double previous = get_timeout();
    if (val) {
        timeout_ = *val;
        if (dev_) dev_->setTimeout(*val);
    }
    return previous;
}

VekChannel& VekDevice::channel() {
    if (!dev_) throw NotConnected();
    return *dev_;
}

// Only NotConnected drops the channel; time-outs and other errors leave it open for another try.
// The reset destroys the object behind ch, so nothing may use ch after it.
template <class F> auto VekDevice::onChannel(F&& f) -> decltype(f(std::declval<VekChannel&>())) {
    VekChannel& ch = channel();
    try {
        return f(ch);
    } catch (const NotConnected&) {
        dev_.reset(); // the instrument closed the connection
        throw;
    }
}

// Unlocked twins ----------------------------------------------------------------

std::size_t VekDevice::_send(const std::string& cmd) {
    std::string bytes = cmd;
    // A command that already ends in CR LF is left alone: "info" becomes "info\r\n", and
    // "info\r\n" is sent unchanged. A lone line feed at the end still gets the pair added.
    if (bytes.size() < 2 || bytes.compare(bytes.size() - 2, 2, kCrlf) != 0) bytes += kCrlf;
    return _send_raw(bytes);
}

std::size_t VekDevice::_send_raw(const std::string& bytes) {
    logWrite(bytes);
    return onChannel([&](VekChannel& ch) { return ch.write(bytes); });
}

// buffer limits a single read and not the reply, since the channel goes on collecting pieces.
// Bytes that are not UTF-8 are returned too, only marked as not text.
VekReceived VekDevice::_recv(std::size_t buffer) {
    const std::string bytes = onChannel([&](VekChannel& ch) { return ch.recvReply(buffer); });
    logReply(bytes);
    return {bytes, vekparse::isUtf8(bytes)};
}

// Collects exactly size bytes under one deadline for the whole block, so a long transfer needs a
// time-out to match. A size of 0 returns at once without touching the channel.
std::string VekDevice::_recv_raw(std::size_t size) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(get_timeout()));
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        // Never asks for more than is still missing, so bytes beyond the block stay in the channel
        // for the next read; 10000 bytes are requested as at most 8192 and then the rest.
        const std::size_t want = std::min<std::size_t>(size - out.size(), 8192);
        const std::string piece = onChannel([&](VekChannel& ch) { return ch.readSome(want); });
        // Needed besides the channel's own time-out: a serial read may return nothing without
        // throwing, and a slow trickle would renew the wait with each piece. The error type
        // follows the kind of link, as ask_bin expects.
        if (Clock::now() > deadline) {
            if (is_usb_) throw USBError("timed out");
            throw SocketTimeout();
        }
        out += piece;
    }
    logReply(out);
    return out;
}

VekReceived VekDevice::_flush(double timeout, std::size_t buffer) {
    VekReceived all;
    // The time-out applies anew to each round, so the loop ends after one quiet period of that
    // length. dev_ is tested so that flushing without a channel returns an empty result. A closed
    // TCP connection counts as readable, so _recv then throws NotConnected.
    while (dev_ && dev_->hasData(timeout)) {
        const VekReceived r = _recv(buffer);
        all.bytes += r.bytes;
        // One piece that is not text marks the whole result as not text.
        all.text = all.text && r.text;
    }
    if (!all.bytes.empty())
        qCDebug(vekLog).noquote() << "Flushed"
                                  << QString::fromStdString(vekparse::printable(all.bytes));
    return all;
}

// Public low-level operations ------------------------------------------------------

std::size_t VekDevice::send(const std::string& cmd) {
    std::lock_guard<std::mutex> g(lock_);
    return _send(cmd);
}

std::size_t VekDevice::send_raw(const std::string& bytes) {
    std::lock_guard<std::mutex> g(lock_);
    return _send_raw(bytes);
}

VekReceived VekDevice::recv(std::size_t buffer) {
    std::lock_guard<std::mutex> g(lock_);
    return _recv(buffer);
}

std::string VekDevice::recv_raw(std::size_t size) {
    std::lock_guard<std::mutex> g(lock_);
    return _recv_raw(size);
}

bool VekDevice::has_data(double timeout) {
    return dev_ && dev_->hasData(timeout);
}

VekReceived VekDevice::flush(double timeout, std::size_t buffer) {
    std::lock_guard<std::mutex> g(lock_);
    return _flush(timeout, buffer);
}

// Exchanges ---------------------------------------------------------------------------

std::string VekDevice::askLocked(const std::string& c) {
    channel(); // "Not connected" before anything else
    // Removes what an earlier exchange may have left, such as a reply that came after its
    // time-out; otherwise it would be taken for the answer to this command.
    _flush();
    _send(c);
    const VekReceived r = _recv();
    if (!r.text) throw DeviceError("Unexpected binary response", c, this);
    const std::string reply = vekparse::trim(r.bytes);
    // The prefix is cut off for the message: "ERR:bad value" is reported as "bad value".
    if (startsWith(reply, "ERR:")) throw DeviceError(reply.substr(4), c, this);
    return reply;
}

std::string VekDevice::ask(const std::string& c) {
    std::lock_guard<std::mutex> g(lock_);
    return askLocked(c);
}

// For commands that only confirm: a reply not beginning with "OK" is thrown as the error text. ask
// has released the mutex by the time the reply is tested.
std::string VekDevice::cmd(const std::string& c) {
    const std::string reply = ask(c);
    if (!startsWith(reply, "OK")) throw DeviceError(reply, c, this);
    return reply;
}

vekparse::Dict VekDevice::ask_dict(const std::string& c) {
    return vekparse::parseDict(ask(c), c);
}

// Reads a four-byte length and then that many bytes, all under one lock so that no other thread
// can take part of the block.
std::string VekDevice::ask_bin(const std::string& c) {
    std::lock_guard<std::mutex> g(lock_);
    channel();
    _flush();
    _send(c);
    const std::string head = _recv_raw(4);
    // An error reply has no length in front, so its first four characters arrive where the length
    // should be. Read as a number, "ERR:" would be 978473541, close to a gigabyte.
    if (head == "ERR:") {
        const VekReceived rest = _recv();
        throw DeviceError(rest.bytes, c, this);
    }
    // The step through unsigned char keeps bytes above 127 from being sign-extended into the
    // higher positions.
    const auto b = [&](int i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(head[i]));
    };
    // Lowest byte first: 00 01 00 00 gives 256.
    const std::uint32_t n = b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
    std::string data;
    try {
        data = _recv_raw(n);
    } catch (const SocketTimeout&) {
        throw DeviceError("Incorrect length", c, this);
    } catch (const USBError&) {
        throw DeviceError("Incorrect length", c, this);
    }
    if (data.size() != n) throw DeviceError("Incorrect length", c, this);
    return data;
}

double VekDevice::ask_val(const std::string& query, const std::string& units,
                          const std::function<double(const std::string&)>& type) {
    return vekparse::convert_measurement(ask(query), units, {}, type);
}

// Asks the instrument when told to or when nothing is stored yet; otherwise returns the lines of
// the last query without any traffic.
std::vector<std::string> VekDevice::info(bool query) {
    if (query || info_.empty()) info_ = vekparse::splitInfo(ask("info"));
    return info_;
}

vekparse::InfoRecord VekDevice::info_dict(bool query) {
    infoDict_ = vekparse::parseInfo(info(query));
    return *infoDict_;
}

// The reference points into this object, so a later info_dict call changes what it shows.
const vekparse::InfoRecord& VekDevice::dev_info() {
    if (!infoDict_) info_dict(false);
    return *infoDict_;
}

std::map<std::string, std::string> VekDevice::versions() {
    return vekparse::parseVersions(ask("version"));
}

// Free functions ------------------------------------------------------------------------

bool check_version(const std::string& required_ver, const std::string& test_ver) {
    return vekparse::check_version(required_ver, test_ver);
}

double convert_measurement(const std::string& val, const std::string& units_out,
                           const std::string& default_units,
                           const std::function<double(const std::string&)>& type) {
    return vekparse::convert_measurement(val, units_out, default_units, type);
}

std::vector<std::pair<int, std::string>> load_script(const std::string& filename) {
    // Binary mode passes the line ends on as they are in the file, so the parser deals with them.
    std::ifstream in(filename, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open script file " + filename);
    std::ostringstream s;
    s << in.rdbuf();
    return vekparse::parseScript(s.str());
}

// Judges by type or by message text: each USBError counts as a lost link, other errors only when
// their text holds one of these phrases. True does not promise a working link, because a failed
// reconnect is only logged.
bool reconnectException(const std::exception& e, VekDevice& dev) {
    const std::string t = e.what();
    const bool lost = dynamic_cast<const USBError*>(&e) != nullptr ||
                      t.find("Not connected") != std::string::npos ||
                      t.find("timed out") != std::string::npos ||
                      t.find("forcibly closed") != std::string::npos ||
                      t.find("not a socket") != std::string::npos;
    if (!lost) return false;
    try {
        // The time-out is read before reconnect closes the channel, so the current setting carries
        // over.
        dev.reconnect(dev.get_timeout(), true);
    } catch (const std::exception& r) {
        qCWarning(vekLog).noquote()
            << "An exception occurred while attempting to reconnnect to device:" << r.what();
    }
    return true;
}
