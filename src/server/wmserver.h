#pragma once
// vekwave measurement server: a line-oriented TCP text server through which
// other programs read measurements and steer the measurement.
//
// It has no thread and no timer of its own: start-up opens the listening
// socket (startServer / serve_connect) and the measurement widget's 1 ms tick
// calls CheckSocket after the measurement step of that tick. Each poll accepts
// at most one new client and answers at most one request; it never waits.
//
// Protocol
// --------
// A request is whatever one read of a client returns, at most 256 bytes: UTF-8
// text, white space removed at both ends (the line end), split at commas. The
// first field, trimmed and lower-cased, is the command; the other fields are
// arguments used as sent. There is no other framing: send one request, wait
// for its reply, then send the next. Every reply line ends with "\n"; the first
// line starts with "OK:" or "ERR:" (help excepted).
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

#include "server/commands.h"
#include "server/serversocket.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <string>

struct Wmv;

// Opens the listening socket on address:port (IPv4, backlog 3) and prints
// "Server started on address:port". When that fails: prints "Unable to open
// server port <port>" to the error stream, sets wmv.server_port to 0 and
// returns null.
std::unique_ptr<ListeningSocket> serve_connect(Wmv& wmv, const std::string& address, int port);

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

    // One poll: accept a waiting client, then answer at most one request:
    // the first waiting one after the client served last (clients take turns).
    void CheckSocket();

    // Serves with other handlers from now on (a host without the widget).
    void setHandlers(std::unique_ptr<wmserver::ServerHandlers> handlers) {
        handlers_ = std::move(handlers);
    }

    // What die and kill do; by default: flush and close the record file, flush
    // the output streams and end the process with status 0.
    void setDieAction(std::function<void()> action) { die_ = std::move(action); }

    quint16 serverPort() const;

private:
    // Answers one request of client (a failed write drops the client).
    void serve(ServerClient* client, const std::string& request);
    void finish(ServerClient* client); // the peer is done and its replies are sent
    void fail(ServerClient* client);   // reported, then dropped
    void drop(ServerClient* client);

    Wmv& wmv_;
    std::unique_ptr<ListeningSocket> serv_;
    std::unique_ptr<wmserver::ServerHandlers> handlers_;
    std::function<void()> die_;
    std::size_t nextClient_ = 0; // where the next poll's scan of the clients starts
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
