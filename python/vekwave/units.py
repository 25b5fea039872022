"""The five units a reading is served and published in, as the program's
units table has them (src/analysis/unittable.cpp; a test holds this copy to
that one): the token (the reading's JSON key, what the server takes), the
display label, the further spellings a request may use, whether the unit is
a frequency (larger wavelength, smaller value) and the unit of widths."""

from typing import NamedTuple, Optional, Tuple


class Unit(NamedTuple):
    """One row of the units table."""

    token: str
    label: str
    spellings: Tuple[str, ...]
    frequency: bool
    width_label: str


UNITS = (
    Unit("nm_vac", "nm vac", ("nm vac", "vac", "nmvac"), False, "pm"),
    Unit("nm_air", "nm air", ("nm air", "air", "nmair"), False, "pm"),
    Unit("nm_raw", "nm raw", ("nm raw", "raw", "nmraw"), False, "pm"),
    Unit("THz", "THz", ("thz",), True, "THz"),
    Unit("cm-1", "cm\u207b\u00b9", ("cm-1", "cm^-1", "num", "wavenumber"), True, "cm\u207b\u00b9"),
)

#: "nm vac, nm air, nm raw, THz, cm-1": what a user may type, for messages.
CHOICES = "nm vac, nm air, nm raw, THz, cm-1"


def _ascii_lower(text: str) -> str:
    # Letter case as the program folds it: ASCII letters only.
    return "".join(c.lower() if "A" <= c <= "Z" else c for c in text)


def parse_unit(text: str) -> Optional[Unit]:
    """The ``Unit`` a text names (its token, label or one of its spellings,
    in any letter case, blanks at both ends ignored; anything starting with
    "c" is the wavenumber), or None."""
    t = _ascii_lower(text.strip(" \t\n\r\f\v"))
    if not t:
        return None
    for u in UNITS:
        names = (u.token, u.label) + u.spellings
        if any(t == _ascii_lower(n) for n in names):
            return u
    if t.startswith("c"):
        return UNITS[4]
    return None


def check_unit(text: str) -> Unit:
    """The ``Unit`` a text names; ValueError naming the choices when it names
    none. The client checks every unit before it asks, since the server
    answers a unit it does not know in its display unit."""
    u = parse_unit(text) if isinstance(text, str) else None
    if u is None:
        raise ValueError("unknown unit %r; one of: %s" % (text, CHOICES))
    return u


def unit_token(text: str) -> str:
    """The token of the unit a text names ("nm_vac", ..., "THz", "cm-1");
    ValueError naming the choices when it names none."""
    return check_unit(text).token
