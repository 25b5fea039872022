"""The measurement server's client: one request, one reply, over TCP."""

from __future__ import annotations

import json
import socket
import time
from array import array
from typing import Any, Callable, Iterator, Optional, Tuple, TypeVar

from .errors import (
    NoValidMeasurementError,
    VekwaveError,
    error_from_reading,
    error_from_reply,
)
from .reading import Reading
from .units import check_unit

#: The port the packaged configuration serves the measurement server on.
DEFAULT_PORT = 7803

T = TypeVar("T")


class ServerConnectionError(ConnectionError):
    """vekwave's server could not be reached or closed the connection;
    ``host`` and ``port`` name where it was looked for."""

    def __init__(self, host: str, port: int, why: str) -> None:
        super().__init__("vekwave server at %s:%d: %s" % (host, port, why))
        self.host = host
        self.port = port


class ServerTimeoutError(TimeoutError):
    """vekwave's server did not answer within the client's timeout."""

    def __init__(self, host: str, port: int, request: str, timeout: Optional[float]) -> None:
        super().__init__(
            "vekwave server at %s:%d did not answer %r within %s s" % (host, port, request, timeout)
        )
        self.host = host
        self.port = port


class Client:
    """A connection to vekwave's measurement server (``server_port``, or
    ``vekwave -ps PORT``; the package serves 127.0.0.1:7803).

    Every request waits for its reply. A reply ``ERR: ...`` raises a
    ``VekwaveError`` (for a reading that is not good, the subclass naming
    the reason). A connection that broke (the program restarted, say) is
    made again once for the next request; a server that cannot be reached
    raises ``ServerConnectionError`` (a ``ConnectionError``) and one that does
    not answer ``ServerTimeoutError`` (a ``TimeoutError``), both naming host
    and port. ``timeout`` bounds the wait for each connection and each reply,
    in seconds. Units are checked against the program's table before a
    request goes out: a name it does not know is a ``ValueError`` listing the
    choices.
    """

    def __init__(self, host: str = "127.0.0.1", port: int = DEFAULT_PORT,
                 timeout: Optional[float] = 10.0) -> None:
        self.host = host
        self.port = int(port)
        self.timeout = timeout
        self._sock: Optional[socket.socket] = None
        self._buf = b""

    # --- connection

    def connect(self) -> None:
        """Opens the connection now (requests do it when needed)."""
        self.close()
        try:
            self._sock = socket.create_connection((self.host, self.port), timeout=self.timeout)
        except socket.timeout:
            raise ServerTimeoutError(self.host, self.port, "connect", self.timeout) from None
        except OSError as e:
            raise ServerConnectionError(self.host, self.port, e.strerror or str(e)) from e
        self._sock.settimeout(self.timeout)
        self._buf = b""

    def close(self) -> None:
        """Closes the connection; the next request opens a new one."""
        if self._sock is not None:
            try:
                self._sock.close()
            except OSError:
                pass
        self._sock = None
        self._buf = b""

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc: object) -> None:
        if self._sock is not None:
            try:
                self._send("close")
            except OSError:
                pass
        self.close()

    def _send(self, line: str) -> None:
        assert self._sock is not None
        self._sock.sendall(line.encode("utf-8") + b"\n")

    def _readline(self) -> str:
        assert self._sock is not None
        while b"\n" not in self._buf:
            chunk = self._sock.recv(65536)
            if not chunk:
                raise ServerConnectionError(self.host, self.port, "closed the connection")
            self._buf += chunk
        line, self._buf = self._buf.split(b"\n", 1)
        return line.decode("utf-8", "replace")

    def _exchange(self, request: str, read: Callable[[], T]) -> T:
        """Sends request and returns read(); on a broken connection connects
        again and tries once more."""
        for attempt in (0, 1):
            try:
                if self._sock is None:
                    self.connect()
                self._send(request)
                return read()
            except (socket.timeout, ServerTimeoutError):
                # The reply may still come: the stream is out of step.
                self.close()
                raise ServerTimeoutError(self.host, self.port, request, self.timeout) from None
            except OSError as e:
                self.close()
                if attempt:
                    if isinstance(e, ServerConnectionError):
                        raise
                    raise ServerConnectionError(self.host, self.port, str(e)) from e
        raise AssertionError("unreachable")

    def request(self, line: str) -> str:
        """Sends one request and returns its one-line reply (``OK: ...``);
        raises on ``ERR``."""
        reply = self._exchange(line, self._readline)
        if reply.startswith("ERR"):
            raise error_from_reply(reply)
        return reply

    # --- values

    @staticmethod
    def _unit_arg(command: str, unit: Optional[str]) -> str:
        return command if unit is None else command + "," + check_unit(unit).token

    def _value(self, command: str, unit: Optional[str]) -> float:
        reply = self.request(self._unit_arg(command, unit))
        fields = reply.split()
        if len(fields) != 3 or fields[0] != "OK:":
            raise VekwaveError("unexpected reply: " + reply)
        return float(fields[2])

    def wave(self, unit: Optional[str] = None) -> float:
        """The wavelength (or frequency, wavenumber) of the measurement made
        for this request, in ``unit`` ("nm vac", "nm air", "nm raw", "THz",
        "cm-1" or another spelling the program takes; None: the program's
        display unit)."""
        return self._value("wave", unit)

    def last(self, unit: Optional[str] = None) -> float:
        """The last good reading, without waiting for a new measurement."""
        return self._value("last", unit)

    def width(self, unit: Optional[str] = None) -> float:
        """The line's rms width as measured (pm for the wavelength units)."""
        return self._value("width", unit)

    def uncert(self, unit: Optional[str] = None) -> float:
        """The uncertainty of the line's centre (pm for the wavelength units)."""
        return self._value("uncert", unit)

    def _reading_json(self) -> dict[str, Any]:
        reply = self.request("reading")
        if not reply.startswith("OK: {"):
            raise VekwaveError("unexpected reply: " + reply)
        obj = json.loads(reply[4:])
        if not isinstance(obj, dict):
            raise VekwaveError("unexpected reply: " + reply)
        return obj

    def reading(self, unit: str = "nm vac", allow_bad: bool = False) -> Reading:
        """The whole reading of the latest display step in one request:
        value (in ``unit``), widths, uncertainty, state, time (timezone-aware),
        temperature and pressure all of the same measurement. A reading that
        is not good raises the exception of its reason, as ``wave`` does,
        unless ``allow_bad``: then it is returned with ``value`` None and its
        ``state``."""
        check_unit(unit)
        obj = self._reading_json()
        if not allow_bad:
            err = error_from_reading(obj)
            if err is not None:
                raise err
        return Reading.from_json(obj, unit)

    def readings(self, unit: str = "nm vac", poll: float = 0.02,
                 allow_bad: bool = True) -> Iterator[Reading]:
        """Yields each display-step reading once, as the program makes them
        (one per display interval), asking every ``poll`` seconds. Each
        reading's ``skipped`` is the number of display readings that came
        since the one before and were not seen (the program ran faster than
        the polls, or the connection was made again). Readings that are not
        good are yielded too (``value`` None, ``state`` the reason) unless
        ``allow_bad`` is False; then they are passed over and counted as
        skipped. Runs until the caller stops."""
        check_unit(unit)
        last: Optional[int] = None
        passed = 0
        while True:
            obj = self._reading_json()
            seq = obj.get("seq")
            if isinstance(seq, int) and seq != last:
                skipped = 0 if last is None or seq < last else seq - last - 1
                last = seq
                if allow_bad or obj.get("good") is True:
                    yield Reading.from_json(obj, unit, skipped + passed)
                    passed = 0
                else:
                    passed += skipped + 1
            time.sleep(poll)

    def peak(self) -> Tuple[int, int]:
        """(column, intensity) of the highest pixel of the latest sensor row.
        The column counts the sensor's pixels in the instrument's own order,
        which is the reverse of ``spectrum()``'s: column c is element
        ``n - 1 - c`` of the spectrum's arrays (n elements)."""
        fields = self.request("peak").split()
        return int(fields[1]), int(float(fields[2]))

    def spectrum(self, unit: Optional[str] = None) -> Tuple["array[float]", "array[float]"]:
        """The latest sensor row as two ``array('d')`` of equal length:
        wavelengths (or frequencies, wavenumbers) in ``unit`` and intensities
        (counts), in order of increasing raw wavelength, which is the reverse
        of the sensor's column order (see ``peak``).

        The axis is the instrument's stored scale of each pixel (its
        calibration cubic, in the instrument's air), converted to ``unit``
        with the reading's air. It does not carry the corrections a reading
        does: not the reference laser's (the reading's
        ``reference_correction.pm``), not the sub-pixel line centre of the
        fit, so the brightest pixel may lie several pm from ``wave()``. Use
        it for the line's shape, and ``wave()`` or ``reading()`` for where it
        is."""

        def read() -> Tuple["array[float]", "array[float]"]:
            first = self._readline()
            if first.startswith("ERR"):
                raise error_from_reply(first)
            if first.strip() != "OK:":
                raise VekwaveError("unexpected reply: " + first)
            # The reply has no end marker: a second request is answered
            # after its last line. Sent only now, when the program has
            # answered the first, it is never read together with it.
            self._send("peak")
            xs: array[float] = array("d")
            ys: array[float] = array("d")
            while True:
                line = self._readline()
                if line.startswith("OK:") or line.startswith("ERR"):
                    return xs, ys
                x, y = line.split("\t")
                xs.append(float(x))
                ys.append(float(y))

        return self._exchange(self._unit_arg("spectrum", unit), read)

    # --- steering

    def start(self) -> None:
        """Starts acquisition (an error when it runs already)."""
        self.request("start")

    def stop(self) -> None:
        """Stops acquisition (an error when it is not running)."""
        self.request("stop")

    def exposure(self, setting: Optional[object] = None) -> Optional[float]:
        """Without argument the exposure in ms; a number sets it (ms),
        "auto" and "fixed" switch automatic exposure."""
        if setting is None:
            return float(self.request("exposure").split()[1])
        self.request("exposure,%s" % setting)
        return None

    @staticmethod
    def _flag(on: bool) -> str:
        return "1" if on else "0"

    def fast(self, on: bool = True) -> None:
        """Fast mode on or off."""
        self.request("fast," + self._flag(on))

    def twod(self, on: bool = True) -> None:
        """2-D spot fitting on or off."""
        self.request("twod," + self._flag(on))

    def drift(self, on: bool = True) -> None:
        """Reference-laser drift correction on or off."""
        self.request("drift," + self._flag(on))

    def wait_for(self, target: float, tolerance: float, unit: str = "nm vac",
                 timeout: float = 60.0, poll: float = 0.2) -> float:
        """Waits until a good reading lies within tolerance of target (both in
        unit) and returns it. Readings that are not good, and a server that
        is briefly away (a restart), are waited through; after timeout
        seconds a TimeoutError gives the target in full and the last thing
        seen: a value, the reason a reading was not good, or the connection
        error."""
        label = check_unit(unit).label
        end = time.monotonic() + timeout
        last = "nothing"
        while True:
            try:
                value = self.wave(unit)
                if abs(value - target) <= tolerance:
                    return value
                last = "the reading %r %s" % (value, label)
            except NoValidMeasurementError as e:
                last = "no good reading (%s)" % (e.reason or "none yet")
            except (ConnectionError, TimeoutError) as e:
                last = str(e)
            if time.monotonic() > end:
                raise TimeoutError("no reading within %r of %r %s in %r s; last: %s"
                                   % (tolerance, target, label, timeout, last))
            time.sleep(poll)
