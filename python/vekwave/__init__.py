"""Python client of the vekwave wavemeter program.

Standard library only. ``Client`` talks to the measurement server of a
running vekwave (``-ps PORT``); ``follow`` yields the readings the program
publishes over MQTT (needs paho-mqtt, Debian's python3-paho-mqtt).

    >>> from vekwave import Client
    >>> with Client("127.0.0.1", 7900) as wm:
    ...     print(wm.wave("nm vac"))

A reply ``ERR: ...`` raises a ``VekwaveError``; a reading that is not good
raises the subclass naming why (``NoSignalError``, ``SettlingError``, ...),
so a script never acts on a stale or wrong value.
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
    SettlingError,
    StoppedError,
    NotPermittedError,
    error_from_reply,
)
from .follow import follow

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
    "SettlingError",
    "StoppedError",
    "NotPermittedError",
    "error_from_reply",
    "follow",
]
