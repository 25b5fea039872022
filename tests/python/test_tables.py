"""The client's copies of the program's tables against the program's own,
as vek_unit_table prints them: the units (tokens, labels, spellings, which
are frequencies, the unit of widths), the unit parser on a table of texts,
and one exception class for every reason token."""

import json
import os
import subprocess

import pytest

import vekwave
from vekwave import errors, units


def table(*args):
    path = os.environ.get("VEK_UNIT_TABLE")
    assert path and os.access(path, os.X_OK), "VEK_UNIT_TABLE must name the built vek_unit_table"
    out = subprocess.run([path, *args], check=True, capture_output=True, timeout=30).stdout
    return json.loads(out.decode("utf-8"))


def test_units_are_the_programs_table():
    program = table()
    assert [
        (u["token"], u["label"], tuple(u["spellings"]), u["frequency"], u["width_label"])
        for u in program["units"]
    ] == [tuple(u) for u in units.UNITS]
    assert program["choices"] == units.CHOICES
    assert vekwave.UNITS is units.UNITS


# Texts a user or script may type, the program's answers among them.
TEXTS = [
    "nm vac", "nm_vac", "vac", "NM VAC", " nmvac\t", "nm air", "Air", "nm_air", "nmair",
    "nm raw", "raw", "NM_RAW", "THz", "thz", "THZ ", "cm-1", "CM-1", "c", "C", "cm^-1",
    "cm\u207b\u00b9", "num", "wavenumber", "candela", "", " ", "nm", "vacuum", "hz",
    "furlongs", "nm  vac", "\u00c9", "t", "n",
]


def test_unit_parser_answers_as_the_programs():
    program = table("--parse", *TEXTS)
    client = [None if units.parse_unit(t) is None else units.parse_unit(t).token for t in TEXTS]
    assert dict(zip(TEXTS, client)) == dict(zip(TEXTS, program))
    # Not all refused, not all taken: the table is exercised both ways.
    assert None in program and len(set(program)) == 6


def test_unit_token_refuses_with_the_choices():
    assert units.unit_token("cm\u207b\u00b9") == "cm-1"
    with pytest.raises(ValueError) as e:
        units.unit_token("furlongs")
    assert units.CHOICES in str(e.value)


def test_every_reason_token_has_its_exception():
    reasons = [r["token"] for r in table("--reasons")]
    assert "link_lost" in reasons
    for token in reasons:
        err = errors.error_from_reply("ERR: no valid measurement: " + token)
        assert type(err) is not errors.NoValidMeasurementError, token
        assert isinstance(err, errors.NoValidMeasurementError), token
        assert err.reason == token
        assert type(err).__name__ in vekwave.__all__, token
        # A reading published over MQTT with that reason raises the same class.
        assert type(errors.error_from_reading({"good": False, "reason": token})) is type(err)
