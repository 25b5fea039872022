"""The measurement server's client: one request, one reply, over TCP."""

import socket
import time
from collections import namedtuple

from .errors import VekwaveError, error_from_reply

# A value reply "OK: 14:03:27.4 780.241200": the local time of the
# measurement as the program sent it, and the value.
Reading = namedtuple("Reading", "time value")


class Client:
    """A connection to vekwave's measurement server (``vekwave -ps PORT``).

    Every request waits for its reply. A reply ``ERR: ...`` raises a
    ``VekwaveError`` (for a reading that is not good, the subclass naming
    the reason). A connection that broke (the program restarted, say) is
    made again once for the next request. ``timeout`` bounds the wait for
    each connection and each reply, in seconds.
    """

    def __init__(self, host="127.0.0.1", port=7900, timeout=10.0):
        self.host = host
        self.port = int(port)
        self.timeout = timeout
        self._sock = None
        self._buf = b""

    # --- connection

    def connect(self):
        """Opens the connection now (requests do it when needed)."""
        self.close()
        self._sock = socket.create_connection((self.host, self.port), timeout=self.timeout)
        self._sock.settimeout(self.timeout)
        self._buf = b""

    def close(self):
        """Closes the connection; the next request opens a new one."""
        if self._sock is not None:
            try:
                self._sock.close()
            except OSError:
                pass
        self._sock = None
        self._buf = b""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self._sock is not None:
            try:
                self._send("close")
            except OSError:
                pass
        self.close()

    def _send(self, line):
        self._sock.sendall(line.encode("utf-8") + b"\n")

    def _readline(self):
        while b"\n" not in self._buf:
            chunk = self._sock.recv(65536)
            if not chunk:
                raise ConnectionResetError("vekwave closed the connection")
            self._buf += chunk
        line, self._buf = self._buf.split(b"\n", 1)
        return line.decode("utf-8", "replace")

    def _exchange(self, request, read):
        """Sends request and returns read(); on a broken connection connects
        again and tries once more."""
        for attempt in (0, 1):
            try:
                if self._sock is None:
                    self.connect()
                self._send(request)
                return read()
            except socket.timeout:
                # The reply may still come: the stream is out of step.
                self.close()
                raise
            except OSError:
                self.close()
                if attempt:
                    raise
        raise AssertionError("unreachable")

    def request(self, line):
        """Sends one request and returns its one-line reply (``OK: ...``);
        raises on ``ERR``."""
        reply = self._exchange(line, self._readline)
        if reply.startswith("ERR"):
            raise error_from_reply(reply)
        return reply

    # --- values

    @staticmethod
    def _reading(reply):
        fields = reply.split()
        if len(fields) != 3 or fields[0] != "OK:":
            raise VekwaveError("unexpected reply: " + reply)
        return Reading(fields[1], float(fields[2]))

    def _value(self, command, unit):
        return self._reading(self.request(command if unit is None else command + "," + unit))

    def wave(self, unit=None):
        """The wavelength (or frequency, wavenumber) of the measurement made
        for this request, in ``unit`` ("nm vac", "nm air", "nm raw", "THz",
        "cm-1"; None: the program's display unit)."""
        return self._value("wave", unit).value

    def reading(self, unit=None):
        """As wave, with the measurement's time: ``Reading(time, value)``."""
        return self._value("wave", unit)

    def last(self, unit=None):
        """The last good reading, without waiting for a new measurement."""
        return self._value("last", unit).value

    def width(self, unit=None):
        """The line's width (pm for the wavelength units)."""
        return self._value("width", unit).value

    def uncert(self, unit=None):
        """The uncertainty of the line's centre (pm for the wavelength units)."""
        return self._value("uncert", unit).value

    def peak(self):
        """(column, intensity) of the highest pixel of the sensor row."""
        fields = self.request("peak").split()
        return int(fields[1]), int(fields[2])

    def spectrum(self, unit=None):
        """The sensor row as a list of (wavelength in unit, intensity), in
        increasing raw wavelength."""

        def read():
            first = self._readline()
            if first.startswith("ERR"):
                raise error_from_reply(first)
            if first.strip() != "OK:":
                raise VekwaveError("unexpected reply: " + first)
            # The reply has no end marker: a second request is answered
            # after its last line. Sent only now, when the program has
            # answered the first, it is never read together with it.
            self._send("peak")
            points = []
            while True:
                line = self._readline()
                if line.startswith("OK:") or line.startswith("ERR"):
                    return points
                x, y = line.split("\t")
                points.append((float(x), float(y)))

        return self._exchange("spectrum" if unit is None else "spectrum," + unit, read)

    # --- steering

    def start(self):
        """Starts acquisition (an error when it runs already)."""
        self.request("start")

    def stop(self):
        """Stops acquisition (an error when it is not running)."""
        self.request("stop")

    def exposure(self, setting=None):
        """Without argument the exposure in ms; a number sets it (ms),
        "auto" and "fixed" switch automatic exposure."""
        if setting is None:
            return float(self.request("exposure").split()[1])
        self.request("exposure,%s" % setting)
        return None

    @staticmethod
    def _flag(on):
        return "1" if on else "0"

    def fast(self, on=True):
        """Fast mode on or off."""
        self.request("fast," + self._flag(on))

    def twod(self, on=True):
        """2-D spot fitting on or off."""
        self.request("twod," + self._flag(on))

    def drift(self, on=True):
        """Reference-laser drift correction on or off."""
        self.request("drift," + self._flag(on))

    def wait_for(self, target, tolerance, unit="nm vac", timeout=60.0, poll=0.2):
        """Waits until a good reading lies within tolerance of target (both in
        unit) and returns it. Readings that are not good are waited through;
        TimeoutError after timeout seconds."""
        end = time.monotonic() + timeout
        while True:
            try:
                value = self.wave(unit)
                if abs(value - target) <= tolerance:
                    return value
            except VekwaveError:
                pass
            if time.monotonic() > end:
                raise TimeoutError("no reading within %g of %g %s" % (tolerance, target, unit))
            time.sleep(poll)
