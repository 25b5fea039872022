"""Exceptions of the vekwave client: one per reply ``ERR: ...``."""

from typing import Any, Mapping, Optional


class VekwaveError(Exception):
    """The program answered ``ERR: ...``; ``reply`` holds the whole line."""

    def __init__(self, reply: str) -> None:
        super().__init__(reply)
        self.reply = reply


class NoValidMeasurementError(VekwaveError):
    """No good measurement to answer with (``ERR: no valid measurement``).

    ``reason`` is the reading state's token ("no_signal", ...), or None when
    there has been no good measurement yet.
    """

    reason: Optional[str] = None


class NoSignalError(NoValidMeasurementError):
    """No line above the noise (laser off or not coupled in)."""

    reason = "no_signal"


class LowSignalError(NoValidMeasurementError):
    """A line, but too weak to trust."""

    reason = "low_signal"


class SaturatedError(NoValidMeasurementError):
    """The line clips: lower the exposure or the power."""

    reason = "saturated"


class OutOfRangeError(NoValidMeasurementError):
    """The line lies outside the instrument's usable range."""

    reason = "out_of_range"


class ReferenceLostError(NoValidMeasurementError):
    """No good reference-laser correction."""

    reason = "reference_lost"


class SensorFaultError(NoValidMeasurementError):
    """The instrument's temperature or pressure sensor reads implausibly: no
    reading is converted with it until it reads plausibly again (a reading
    published over MQTT names the sensor in its "sensor_fault")."""

    reason = "sensor_fault"


class SettlingError(NoValidMeasurementError):
    """After a jump or a temperature step, until the corrections catch up."""

    reason = "settling"


class LinkLostError(NoValidMeasurementError):
    """The instrument is not answering or its link is down: the program
    passes on no value until it answers again."""

    reason = "link_lost"


class StoppedError(NoValidMeasurementError):
    """Acquisition is stopped and there is no fresh measurement."""

    reason = "stopped"


class NotPermittedError(VekwaveError, PermissionError):
    """The program refused the command (``ERR: not permitted``)."""


_BY_REASON = {
    cls.reason: cls
    for cls in (
        NoSignalError,
        LowSignalError,
        SaturatedError,
        OutOfRangeError,
        ReferenceLostError,
        SensorFaultError,
        SettlingError,
        LinkLostError,
        StoppedError,
    )
}

_NO_VALID = "ERR: no valid measurement"


def error_from_reason(reason: Optional[str], text: Optional[str] = None) -> NoValidMeasurementError:
    """The exception for a reason token ("no_signal", "link_lost", ...):
    its class, or ``NoValidMeasurementError`` carrying a token this client
    does not know yet. ``text`` is the message (the server's reply line)."""
    if text is None:
        text = "%s: %s" % (_NO_VALID, reason) if reason else _NO_VALID
    cls = _BY_REASON.get(reason, NoValidMeasurementError)
    err = cls(text)
    if cls is NoValidMeasurementError and reason:
        err.reason = reason
    return err


def error_from_reading(reading: Mapping[str, Any]) -> Optional[NoValidMeasurementError]:
    """For a reading as published over MQTT (a dict with "good" and
    "reason"): None when it is good, else the exception of its reason."""
    if reading.get("good") is True:
        return None
    return error_from_reason(reading.get("reason") or None)


def error_from_reply(reply: str) -> VekwaveError:
    """The exception for a reply line beginning with ``ERR``."""
    text = reply.rstrip("\r\n")
    if text.startswith(_NO_VALID):
        rest = text[len(_NO_VALID):].lstrip(":").strip()
        return error_from_reason(rest or None, text)
    if text.startswith("ERR: not permitted"):
        return NotPermittedError(text)
    return VekwaveError(text)
