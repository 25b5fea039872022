"""One whole reading, as the program gives it: the server's ``reading``
command, MQTT's ``<topic>/reading`` and the web page's ``/api/reading`` all
carry the same JSON object, made by one function from one measurement."""

from __future__ import annotations

from dataclasses import dataclass, field
from datetime import datetime, timezone
from typing import Any, Dict, Mapping, Optional

from .units import check_unit


def _number(obj: Mapping[str, Any], key: str) -> Optional[float]:
    v = obj.get(key)
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        return None
    return float(v)


def parse_time(text: str) -> datetime:
    """The reading's time ("2026-03-14T13:03:27.412000Z", UTC) as a
    timezone-aware ``datetime``."""
    if text.endswith("Z"):
        text = text[:-1] + "+00:00"
    t = datetime.fromisoformat(text)
    if t.tzinfo is None:
        t = t.replace(tzinfo=timezone.utc)
    return t


@dataclass(frozen=True)
class Reading:
    """One measurement, every field of it from the same display step.

    ``value`` is in ``unit`` (a token of the units table: "nm_vac",
    "nm_air", "nm_raw", "THz", "cm-1"), None when the reading is not good;
    ``state`` is "good" or the reason token ("no_signal", "link_lost", ...).
    Widths and the uncertainty are in pm on the vacuum scale, whatever the
    unit: ``width_pm`` the line's rms width as measured, ``laser_width_pm``
    the laser's own (the instrument's width removed), ``uncertainty_pm`` that
    of the line centre; all None when not good. ``time`` is the measurement's
    time, timezone-aware (UTC). ``seq`` counts the display-step readings since
    the program started; ``skipped`` is how many of them came between the one
    before (as ``readings()`` yielded it) and this one. ``recording`` is
    whether the program's record file is written (None: no record file asked
    for). ``temperature_C`` and ``pressure_hPa`` are None while that sensor is
    at fault (or the instrument is not answering). ``json`` is the whole object as the program sent it."""

    value: Optional[float]
    unit: str
    state: str
    time: datetime
    width_pm: Optional[float]
    laser_width_pm: Optional[float]
    uncertainty_pm: Optional[float]
    temperature_C: Optional[float]
    pressure_hPa: Optional[float]
    exposure_ms: float
    serial: str
    seq: int
    skipped: int = 0
    recording: Optional[bool] = None
    json: Dict[str, Any] = field(default_factory=dict, repr=False, compare=False)

    @property
    def good(self) -> bool:
        """The reading may be used: ``value`` holds a number."""
        return self.state == "good"

    @property
    def reason(self) -> Optional[str]:
        """Why the reading is not good (a reason token), None when good."""
        return None if self.good else self.state

    def value_in(self, unit: str) -> Optional[float]:
        """The value in another unit (any spelling the program takes), as the
        program computed it; None when not good."""
        return _number(self.json, check_unit(unit).token) if self.good else None

    @classmethod
    def from_json(cls, obj: Mapping[str, Any], unit: str = "nm vac", skipped: int = 0) -> "Reading":
        """The reading of the program's JSON object, its value in ``unit``."""
        token = check_unit(unit).token
        good = obj.get("good") is True
        reason = obj.get("reason")
        state = "good" if good else (reason if isinstance(reason, str) and reason else "unknown")
        rec = obj.get("recording")
        seq = obj.get("seq")
        return cls(
            value=_number(obj, token) if good else None,
            unit=token,
            state=state,
            time=parse_time(str(obj.get("time", "1970-01-01T00:00:00Z"))),
            width_pm=_number(obj, "width_pm") if good else None,
            laser_width_pm=_number(obj, "laser_width_pm") if good else None,
            uncertainty_pm=_number(obj, "uncertainty_pm") if good else None,
            temperature_C=_number(obj, "temperature_C"),
            pressure_hPa=_number(obj, "pressure_hPa"),
            exposure_ms=_number(obj, "exposure_ms") or 0.0,
            serial=str(obj.get("serial", "")),
            seq=seq if isinstance(seq, int) and not isinstance(seq, bool) else 0,
            skipped=skipped,
            recording=rec if isinstance(rec, bool) else None,
            json=dict(obj),
        )
