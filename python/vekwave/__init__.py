"""Python client of the vekwave wavemeter program.

Standard library only. ``Client`` talks to the measurement server of a
running vekwave (``-ps PORT``); ``follow`` yields the readings the program
publishes over MQTT (needs paho-mqtt, Debian's python3-paho-mqtt).

    >>> from vekwave import Client
    >>> with Client("127.0.0.1", 7900) as wm:
    ...     print(wm.wave("nm vac"))

A reply ``ERR: ...`` raises a ``VekwaveError``; a reading that is not good
raises the subclass naming why (``NoSignalError``, ``SettlingError``,
``LinkLostError`` while the instrument is not answering, ...), so a script
never acts on a stale or wrong value. ``value_of`` does the same for a
reading that ``follow`` yields. The units (``UNITS``, ``parse_unit``) are the
program's units table.
"""

from .client import Client, Reading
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
from .follow import follow, value_of
from .units import UNITS, parse_unit, unit_token

__all__ = [
    "Client",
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
    "unit_token",
]
