#pragma once
// vekwave measurement server: a line-oriented TCP text server through which
// other programs read measurements and steer the measurement.
//
// It has no thread and no timer of its own: start-up opens the listening
// socket (startServer / serve_connect) and the measurement widget's 1 ms tick
// calls CheckSocket after the measurement step of that tick. Each poll accepts
// every waiting connection (and reads what a new one has sent already, so that
// its first request is answered in the same poll) and answers up to 64
// waiting requests (fewer when
// their replies reach 256 KB, about four spectra), taking the clients in turn;
// of the requests that steer (below) or run a measurement step, one per poll.
// It never waits.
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
//   last [,unit]      last good wavelength:     OK: hh:mm:ss.t <value>
//                     (time of the measurement, tenths truncated; value "%f")
//                     before any good measurement: ERR: no valid measurement
//   wave [,unit]      as last; when acquisition is stopped one measurement
//                     step is run first
//   width [,unit]     as wave, with the line's rms width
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
//   exposure          current exposure: OK: <ms %.2f>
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
// unit: "nm vac", "nm air", "nm raw", "THz" (any letter case), or anything
// starting with "c" for cm^-1 ("cm-1", "c"); absent or unknown: the display
// unit. Values are converted from the raw wavelength without the display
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
// lines a second (then a count of those dropped).

#include "analysis/logsafe.h"
#include "core/serversettings.h"
#include "server/commands.h"
#include "server/serversocket.h"

#include <QtGlobal>

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

struct Wmv;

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
    // sets them with setHandlers before the first poll.
    WmServer(Wmv& wmv, std::unique_ptr<ListeningSocket> serv,
             std::unique_ptr<wmserver::ServerHandlers> handlers);
    ~WmServer();
    WmServer(const WmServer&) = delete;
    WmServer& operator=(const WmServer&) = delete;

    // One poll: accept the waiting clients, send what is queued, read, then
    // answer the waiting requests with the clients taking turns (see above).
    void CheckSocket();

    // Who may steer, and how many clients are served (from serverSettings()
    // unless set).
    void setControl(const ServerControl& control) { control_ = control; }
    void setMaxClients(int n) { maxClients_ = n; }
    void setLimits(const ServerLimits& limits) { limits_ = limits; }
    // The clock of the poll's time limits (s, monotonic); tests pass their own.
    void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
    // Where the server's messages go (std::cout by default).
    void setLog(std::ostream* log) { log_ = log; }

    // Serves with other handlers from now on (a host without the widget).
    void setHandlers(std::unique_ptr<wmserver::ServerHandlers> handlers) {
        handlers_ = std::move(handlers);
    }

    // What die and kill do; by default: flush and close the record file, flush
    // the output streams and end the process with status 0.
    void setDieAction(std::function<void()> action) { die_ = std::move(action); }

    quint16 serverPort() const;

    // Bytes of replies queued for all clients.
    std::size_t queuedBytes() const;

private:
    enum class Served { Done, Deferred, Died };
    void acceptWaiting(double now);
    // Answers the next request of client when the poll's limits allow.
    Served serveNext(ServerClient* client, double now, bool* steered);
    bool permitted(const ServerClient* client) const;
    bool mayServe(const ServerClient* client) const; // its replies leave room
    void reply(ServerClient* client, const std::string& text);
    void watchStalled(ServerClient* client, double now);
    void finish(ServerClient* client); // the peer is done and its replies are sent
    void fail(ServerClient* client);   // reported, then dropped
    void drop(ServerClient* client);
    // A log line caused by a peer, through limiter.
    void logPeer(LogLimiter& limiter, double now, const std::string& line);
    void reportDropped(double now);

    Wmv& wmv_;
    std::unique_ptr<ListeningSocket> serv_;
    std::unique_ptr<wmserver::ServerHandlers> handlers_;
    std::function<void()> die_;
    std::function<double()> clock_;
    std::ostream* log_;
    ServerControl control_;
    int maxClients_;
    ServerLimits limits_;
    std::size_t nextClient_ = 0; // where the next poll's turn of the clients starts
    std::size_t queued_ = 0;     // queuedBytes() as this poll goes on
    std::size_t replied_ = 0;    // reply bytes made in this poll
    std::vector<ServerClient*> closing_;
    LogLimiter requestLog_{10, 1.0};    // requests quoted in the log
    LogLimiter steeringLog_{20, 1.0};   // steering requests obeyed or refused
    LogLimiter connectionLog_{20, 1.0}; // clients connected, disconnected, dropped
    LogLimiter refusalLog_{1, 1.0};     // connections refused
};

// Start-up's step for the server: when the link is a network link and
// server_port is not 0, opens the listening socket on server_address (the
// host's own address, Wavemeter::findmyip, when empty) and creates the server
// with the host's handlers, held in wmv.wms.
// On failure prints "Unable to establish server", sets server_port to 0 and
// returns null.
std::unique_ptr<WmServer> startServer(Wmv& wmv, std::unique_ptr<wmserver::ServerHandlers> handlers);

// The program's end for die and kill: the record file flushed and closed,
// standard streams flushed, status 0, nothing else saved or closed.
[[noreturn]] void serverDie(Wmv& wmv);
