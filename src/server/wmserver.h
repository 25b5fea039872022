#pragma once
// vekwave measurement server: a line-oriented TCP text server through which
// other programs read measurements and steer the measurement.
//
// It has a thread of its own: start-up opens the listening socket
// (startServer / serve_connect), the host starts the thread (start) once the
// measurement exists. The thread waits in poll() on the sockets and an
// eventfd, accepts clients, cuts their bytes into requests and answers the
// requests that read (last, wave, width, uncert, peak, spectrum, help,
// exposure without argument, close, exit) at once from the latest Reading
// and row on the measurement's bus (measure/readingbus.h): it never waits for
// the measurement, so replies keep coming while the measurement thread waits
// on the instrument, and say "link_lost" when the bus's watchdog does.
// Requests that steer (start, stop, exposure with an argument, fast, twod,
// drift, die, kill), and wave, width or uncert while acquisition is off (one
// measurement step first), are handed to the measurement thread: the
// measurement loop's tick calls runQueued, which runs one of them through the
// host's ServerHandlers, and the thread sends its reply. A client's requests
// are answered strictly in its order: while one of its requests is handed
// over, its later ones wait. The clients take turns; one pass answers up to
// 64 requests (fewer when their replies reach 256 KB, about four spectra),
// then the next pass goes on at once.
//
// Protocol
// --------
// A request is one line: UTF-8 text ended by a line feed (or CR LF), at most
// 256 bytes without it. Several requests may come in one packet and one request
// in several; each is answered in order. Bytes with no line end followed by
// nothing for 100 ms are a request too (a client that sends "wave" with no line
// end is answered), and an empty line right after such a request is ignored.
// A longer line is answered "ERR: request too long" once and skipped up to its
// line feed. White space is removed at both ends and the text split at commas;
// the first field, trimmed and lower-cased, is the command; the other fields
// are arguments used as sent. Every reply line ends with "\n"; the first line
// starts with "OK:" or "ERR:" (help excepted).
//
//   last [,unit]      the latest reading:       OK: hh:mm:ss.t <value>
//                     (time of the measurement, tenths truncated; value "%f")
//                     not good: ERR: no valid measurement: <reason token>
//                     (link_lost, stopped, no_signal, ...); nothing good
//                     measured yet: ERR: no valid measurement
//   wave [,unit]      as last; when acquisition is stopped one measurement
//                     step is run first
//   width [,unit]     as wave, with the line's rms width as measured
//   uncert [,unit]    as wave, with the uncertainty of the line centre
//   peak              OK: <column index>\t<intensity>   (first highest point)
//   spectrum [,unit]  OK: then one "<wavelength %.4f>\t<intensity %.2f>" line
//                     per sensor column, in the order of increasing wavelength;
//                     no end marker (2592 lines for a full row)
//   start             start acquisition: OK:   (ERR: already running)
//   stop              stop acquisition:  OK:   (ERR: not running)
//   fast [,flag]      fast mode (plot at most every 0.2 s, no image insets)
//   twod [,flag]      2-D spot fitting
//   drift [,flag]     reference-laser drift correction
//                     flag: "1"/"true" on (the default), "0"/"false" off,
//                     compared as sent; anything else changes nothing; OK:
//   exposure          exposure in use: OK: <ms %.2f>
//   exposure,auto     automatic exposure on;  exposure,fixed  off;  OK:
//   exposure,<ms>     set the exposure (whole row times, at most the maximum): OK:
//                     text that is not a plain decimal number (nan, inf, "Auto"),
//                     or an exposure the instrument did not confirm, changes
//                     nothing: ERR: Unable to process requested exposure setting
//   help              vekwave running wavemeter <serial>
//                     Wavelength range <lo> to <hi>nm, difference <d>nm
//                     Valid commands: start, stop, wave, spectrum, exposure, peak,
//                     fast, twod, drift, close, die, kill
//   close, exit       close this connection (no reply)
//   die, kill         end vekwave at once, exit status 0; an open record file
//                     is flushed and closed, settings are not saved (no reply)
//   anything else     ERR: invalid command
//
// unit: any spelling parseUnit (analysis/unittable.h) takes, in any letter
// case: "nm vac", "nm_vac", "vac", "nm air", "air", "nm raw", "raw", "THz",
// "cm-1" or anything starting with "c" for cm^-1; absent or unknown: the
// display unit. Values are converted from the raw wavelength without the display
// multiplier or the relative mode. Widths and uncertainties are in pm for the
// wavelength units and, as positive magnitudes, in THz or cm^-1.
//
// A client may shut down its sending side right after its request (nc -N,
// socat, shutdown(SHUT_WR)): the request is still answered, then the
// connection is closed. A client whose socket fails while its request is
// handled is reported and dropped.
//
// Access: start, stop, fast, twod, drift, exposure with an argument, die and
// kill are obeyed only from peers that server_control permits ([comms],
// --server-control: all, local, or addresses and subnets), and answered
// "ERR: not permitted" otherwise; each one obeyed or refused is logged with
// the peer's address. Every other command is answered to every peer.
//
// Limits: a client with more than 1 MB of replies unread is not read from
// until it has taken them; one that has not within 30 s is closed. The replies
// queued for all clients together stay under 64 MB. At most server_max_clients
// (200) connections are served; more are closed as soon as they arrive. Text a
// client sent reaches the log escaped, cut to 80 bytes, and at most ten such
// lines a second (then a count of those dropped). The server's log lines are
// printed by the measurement thread (runQueued), the one that writes the
// program's output.
//
// There is no staleness rule of the server's own: a reading that is old is
// not good on the bus (its watchdog publishes link_lost or stopped).

#include "analysis/logsafe.h"
#include "core/serversettings.h"
#include "server/commands.h"
#include "server/handover.h"
#include "server/serversocket.h"

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct Wmv;
class ReadingBus;

// Opens the listening socket on address:port (IPv4, backlog 128) and prints
// "Server started on address:port". When that fails: prints "Unable to open
// server port <port>" to the error stream, sets wmv.server_port to 0 and
// returns null.
std::unique_ptr<ListeningSocket> serve_connect(Wmv& wmv, const std::string& address, int port);

// How much a client may leave unread, and all clients together.
struct ServerLimits {
    // A client with more replies unread than this is not read from...
    std::size_t stallBytes = 1u << 20;
    // ...and is closed when it has not taken them within this time (s).
    double stallSeconds = 30.0;
    // Replies queued for all clients: from queueSoft on a client with replies
    // unread is not served; no request is answered unless the largest reply
    // (a spectrum is about 60 KB) fits under queueMax.
    std::size_t queueSoft = 48u << 20;
    std::size_t queueMax = 64u << 20;
    std::size_t replyReserve = 256u << 10;
};

class WmServer {
public:
    // Serves on serv with the given handlers: the measurement widget's in the
    // window (makeWidgetHandlers, mainwindow/widgethandlers.h), the cycle's
    // headless (makeCycleHandlers), a fake in tests. Null only for a host that
    // sets them with setHandlers before start.
    WmServer(Wmv& wmv, std::unique_ptr<ListeningSocket> serv,
             std::unique_ptr<wmserver::ServerHandlers> handlers);
    ~WmServer(); // stops the thread, closes every connection
    WmServer(const WmServer&) = delete;
    WmServer& operator=(const WmServer&) = delete;

    // Measurement thread: takes the handlers' bus and a copy of the state the
    // replies need, and starts the server's thread. Until then connections
    // wait in the listen queue.
    void start();
    // Ends the server's thread (joined); the connections stay open until the
    // server is destroyed. Any thread but the server's.
    void stop();

    // Measurement thread, once per tick (MeasureLoop::serverPoll): prints the
    // server's log lines, refreshes the copy of the state record the thread
    // answers from (display unit, serial, range, exposure), and runs one
    // handed-over request, whose reply the server's thread then sends.
    void runQueued();

    // Who may steer, how many clients are served, the limits (from
    // serverSettings() unless set); any thread, effective from the next pass.
    void setControl(const ServerControl& control);
    void setMaxClients(int n);
    void setLimits(const ServerLimits& limits);
    // Before start: the clock of the time limits (s, monotonic), called on
    // the server's thread; tests pass their own.
    void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
    // Where runQueued prints the server's messages (std::cout by default).
    void setLog(std::ostream* log) { log_ = log; }
    // Before start: serves with other handlers (a host without the widget).
    void setHandlers(std::unique_ptr<wmserver::ServerHandlers> handlers) {
        handlers_ = std::move(handlers);
    }
    // What die and kill do, on the measurement thread; by default: flush and
    // close the record file, flush the output streams and end the process
    // with status 0.
    void setDieAction(std::function<void()> action) { die_ = std::move(action); }

    quint16 serverPort() const;

    // Any thread: clients connected and bytes of replies queued for them, as
    // of the end of the server's last pass.
    std::size_t clientCount() const { return clientCount_.load(); }
    std::size_t queuedBytes() const { return queuedBytes_.load(); }
    // Any thread: wakes the server's thread and returns once it has made a
    // whole pass after the call (within 5 s): it has read what was sent
    // before and looked at its clock. For tests and benchmarks.
    void settle();

private:
    enum class Served { Done, Deferred };
    struct Config {
        ServerControl control;
        int maxClients;
        ServerLimits limits;
    };
    // The state record's part of the replies, copied on the measurement thread.
    struct Snapshot {
        Unit unit = Unit::nm_vac;
        std::string serial;
        double minlambda = 0.0, maxlambda = 0.0, exposureMs = 0.0;
        bool operator==(const Snapshot& o) const {
            return unit == o.unit && serial == o.serial && minlambda == o.minlambda &&
                   maxlambda == o.maxlambda && exposureMs == o.exposureMs;
        }
    };
    void run(); // the server's thread
    void pass();
    void wake();
    void refreshSnapshot(); // measurement thread
    void flushLog();        // measurement thread
    void takeConfig();      // server's thread: the latest settings and snapshot
    void acceptWaiting(double now);
    void readFrom(ServerClient* c, double now);
    void takeOutcomes();
    // Answers the next request of client when the pass's limits allow.
    Served serveNext(ServerClient* client, double now);
    bool permitted(const ServerClient* client) const;
    bool mayServe(const ServerClient* client) const; // its replies leave room
    void apply(ServerClient* client, const wmserver::Outcome& out);
    void reply(ServerClient* client, const std::string& text);
    void watchStalled(ServerClient* client, double now);
    void finish(ServerClient* client); // the peer is done and its replies are sent
    void fail(ServerClient* client);   // reported, then dropped
    void drop(ServerClient* client);
    std::size_t pendingBytes() const;
    // A log line caused by a peer, through limiter.
    void logPeer(LogLimiter& limiter, double now, const std::string& line);
    void reportDropped(double now);

    Wmv& wmv_;
    std::unique_ptr<ListeningSocket> serv_;
    std::unique_ptr<wmserver::ServerHandlers> handlers_;
    std::function<void()> die_;
    std::function<double()> clock_;
    std::ostream* log_;
    wmserver::HandOver handover_;
    int wakeFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};

    // Settings, written by any thread, taken by the server's at each pass.
    mutable std::mutex configMutex_;
    Config config_;
    std::atomic<std::uint64_t> configVersion_{1};
    // The state record's copy: written by the measurement thread.
    std::mutex snapMutex_;
    Snapshot snap_;
    Snapshot snapMade_; // measurement thread's view of what it wrote
    std::atomic<std::uint64_t> snapVersion_{1};

    // The server's thread only (before start: the starting thread).
    const ReadingBus* bus_ = nullptr;
    Config cfg_;
    std::uint64_t cfgSeen_ = 0;
    wmserver::ReadContext ctx_;
    std::uint64_t snapSeen_ = 0;
    std::vector<ServerClient*> clients_;
    std::uint64_t nextId_ = 1;
    std::size_t nextClient_ = 0; // where the next pass's turn of the clients starts
    std::size_t queued_ = 0;     // bytes of replies queued as the pass goes on
    std::size_t replied_ = 0;    // reply bytes made in this pass
    bool again_ = false;         // the pass stopped at its limits: the next at once
    std::vector<ServerClient*> closing_;
    LogLimiter requestLog_{10, 1.0};    // requests quoted in the log
    LogLimiter steeringLog_{20, 1.0};   // steering requests obeyed or refused
    LogLimiter connectionLog_{20, 1.0}; // clients connected, disconnected, dropped
    LogLimiter refusalLog_{1, 1.0};     // connections refused

    std::atomic<std::size_t> clientCount_{0};
    std::atomic<std::size_t> queuedBytes_{0};
    std::mutex passMutex_;
    std::condition_variable passDone_;
    std::uint64_t passes_ = 0;
};

// Start-up's step for the server: when the link is a network link and
// server_port is not 0, opens the listening socket on server_address (the
// host's own address, Wavemeter::findmyip, when empty) and creates the server
// with the host's handlers, held in wmv.wms. The host starts it (start) once
// the measurement runs.
// On failure prints "Unable to establish server", sets server_port to 0 and
// returns null.
std::unique_ptr<WmServer> startServer(Wmv& wmv, std::unique_ptr<wmserver::ServerHandlers> handlers);

// The program's end for die and kill: the record file flushed and closed,
// standard streams flushed, status 0, nothing else saved or closed.
[[noreturn]] void serverDie(Wmv& wmv);
