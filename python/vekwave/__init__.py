"""Python client of the vekwave wavemeter program.

Standard library only. ``Client`` talks to the measurement server of a
running vekwave (``server_port``, ``-ps PORT``; the package serves
127.0.0.1:7803, the client's default); ``follow`` yields the readings the
program publishes over MQTT (needs paho-mqtt, Debian's python3-paho-mqtt).

    >>> from vekwave import Client
    >>> with Client() as wm:
    ...     print(wm.wave("nm vac"))
    ...     r = wm.reading("THz")   # value, widths, uncertainty, time, ... at once
    ...     print(r.value, r.width_pm, r.time.isoformat())

``Client.reading`` gives the whole reading of one measurement as a typed
``Reading`` (value in the asked unit, widths and uncertainty in pm, state,
timezone-aware time, temperature, pressure); ``Client.readings`` yields each
display-step reading once with the count it skipped. ``Client.spectrum`` is
two ``array('d')``: its axis is the instrument's stored pixel scale, without
the reading's corrections (see its docstring).

A reply ``ERR: ...`` raises a ``VekwaveError``; a reading that is not good
raises the subclass naming why (``NoSignalError``, ``SettlingError``,
``LinkLostError`` while the instrument is not answering, ...), so a script
never acts on a stale or wrong value. ``value_of`` does the same for a
reading that ``follow`` yields. The units (``UNITS``, ``parse_unit``) are the
program's units table.
"""

from .client import DEFAULT_PORT, Client, ServerConnectionError, ServerTimeoutError
from .reading import Reading
from .errors import (
    VekwaveError,
    NoValidMeasurementError,
    NoSignalError,
    LowSignalError,
    SaturatedError,
    OutOfRangeError,
    ReferenceLostError,
    SensorFaultError,
    SettlingError,
    LinkLostError,
    StoppedError,
    NotPermittedError,
    error_from_reading,
    error_from_reason,
    error_from_reply,
)
from .follow import BrokerError, follow, value_of
from .units import UNITS, check_unit, parse_unit, unit_token

from ._version import __version__  # the build's version

__all__ = [
    "__version__",
    "DEFAULT_PORT",
    "Client",
    "ServerConnectionError",
    "ServerTimeoutError",
    "BrokerError",
    "Reading",
    "VekwaveError",
    "NoValidMeasurementError",
    "NoSignalError",
    "LowSignalError",
    "SaturatedError",
    "OutOfRangeError",
    "ReferenceLostError",
    "SensorFaultError",
    "SettlingError",
    "LinkLostError",
    "StoppedError",
    "NotPermittedError",
    "error_from_reading",
    "error_from_reason",
    "error_from_reply",
    "follow",
    "value_of",
    "UNITS",
    "parse_unit",
    "check_unit",
    "unit_token",
]
