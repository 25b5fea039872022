"""The Python client against orvemu and a running headless vekwave: values
within 1 pm of the emulator's truth, ERR replies raised as exceptions, a
spectrum read exactly to its end, reconnection after the program restarted,
and readings followed over MQTT."""

import socket
import threading
import time
from array import array

import pytest

import vekwave
from conftest import Vekwave


def good_wave(client, unit="nm vac", timeout=30.0):
    end = time.monotonic() + timeout
    while True:
        try:
            return client.wave(unit)
        except vekwave.NoValidMeasurementError:
            if time.monotonic() > end:
                raise
            time.sleep(0.1)


def test_wave_within_a_picometre_of_truth(emu, service):
    with vekwave_client(service) as c:
        nm = good_wave(c)
        assert abs(nm - emu.truth_nm()) < 1e-3, nm
        # The other values, in their units, agree with it.
        thz = c.wave("THz")
        assert abs(thz - 299792.458 / nm) < 5e-4  # 1 pm
        assert 0 < c.width("nm vac") < 100
        assert 0 < c.uncert("nm vac") < 10
        assert abs(c.last("nm vac") - nm) < 1e-3
        assert c.exposure() > 0


def vekwave_client(v):
    return vekwave.Client("127.0.0.1", v.port, timeout=15)


def test_spectrum_ends_exactly_and_the_next_request_is_in_step(emu, service):
    with vekwave_client(service) as c:
        nm = good_wave(c, "nm raw")
        xs, ys = c.spectrum("nm raw")
        assert isinstance(xs, array) and xs.typecode == "d" and ys.typecode == "d"
        assert len(xs) == len(ys) == 2592
        assert list(xs) == sorted(xs)
        brightest = max(range(len(ys)), key=lambda i: ys[i])
        assert abs(xs[brightest] - nm) < 0.05  # the line's column
        # peak() counts the sensor's columns the other way, as documented.
        column, counts = c.peak()
        assert abs(xs[len(xs) - 1 - column] - nm) < 0.05, (column, brightest)
        # Nothing of either reply is left over for the next request.
        assert abs(c.wave("nm raw") - nm) < 1e-3
        assert len(c.spectrum()[0]) == 2592


def test_error_replies_raise(emu, service):
    with vekwave_client(service) as c:
        good_wave(c)
        with pytest.raises(vekwave.VekwaveError) as e:
            c.start()  # already running
        assert e.value.reply == "ERR: already running"
        assert not isinstance(e.value, vekwave.NoValidMeasurementError)
        # Laser off: the reading is refused with its reason, never served stale.
        emu.command("emu,power,0")
        try:
            end = time.monotonic() + 10
            while True:
                try:
                    c.wave()
                except vekwave.NoSignalError as err:
                    assert err.reason == "no_signal"
                    break
                assert time.monotonic() < end, "readings served with the laser off"
                time.sleep(0.1)
        finally:
            emu.command("emu,power,0.5")
        good_wave(c)


# Replies as the server words them, and the exception each one raises.
REPLIES = [
    ("ERR: no valid measurement: no_signal", vekwave.NoSignalError),
    ("ERR: no valid measurement: low_signal", vekwave.LowSignalError),
    ("ERR: no valid measurement: saturated", vekwave.SaturatedError),
    ("ERR: no valid measurement: out_of_range", vekwave.OutOfRangeError),
    ("ERR: no valid measurement: reference_lost", vekwave.ReferenceLostError),
    ("ERR: no valid measurement: sensor_fault", vekwave.SensorFaultError),
    ("ERR: no valid measurement: settling", vekwave.SettlingError),
    ("ERR: no valid measurement: link_lost", vekwave.LinkLostError),
    ("ERR: no valid measurement: stopped", vekwave.StoppedError),
    ("ERR: no valid measurement", vekwave.NoValidMeasurementError),
    ("ERR: not permitted", vekwave.NotPermittedError),
    ("ERR: invalid command", vekwave.VekwaveError),
]


def test_each_error_reply_raises_its_exception():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    port = server.getsockname()[1]

    def serve():
        conn, _ = server.accept()
        f = conn.makefile("rwb")
        for reply, _ in REPLIES:
            f.readline()
            f.write(reply.encode() + b"\n")
            f.flush()
        conn.close()

    t = threading.Thread(target=serve, daemon=True)
    t.start()
    c = vekwave.Client("127.0.0.1", port, timeout=5)
    for reply, cls in REPLIES:
        with pytest.raises(cls) as e:
            c.wave()
        assert type(e.value) is cls, reply
        assert e.value.reply == reply
    assert isinstance(vekwave.NotPermittedError("x"), PermissionError)
    c.close()
    server.close()


def test_next_call_reconnects_after_the_program_restarted(lone_emu):
    emu = lone_emu
    v = Vekwave(emu)
    try:
        c = vekwave_client(v)
        good_wave(c)
        v.stop()
        v.start()  # same server port
        # The old connection is dead: the call makes a new one by itself.
        assert abs(good_wave(c) - emu.truth_nm()) < 1e-3
        c.close()
    finally:
        v.stop()


def test_follow_yields_readings_from_mqtt(lone_emu, broker):
    emu = lone_emu
    v = Vekwave(emu, ["--mqtt", "127.0.0.1:%d" % broker.port])
    try:
        readings = vekwave.follow("127.0.0.1:%d" % broker.port, "vekwave/+", timeout=20)
        got = []
        for r in readings:
            got.append(r)
            if len(got) == 3:
                break
        assert len(got) == 3, v.output()
        for r in got:
            assert "good" in r and "reason" in r and "serial" in r
            if r["good"]:
                assert abs(r["nm_vac"] - emu.truth_nm()) < 1e-3
            else:
                assert r["nm_vac"] is None and r["reason"]
    finally:
        v.stop()


# Readings as follow() yields them, and what value_of makes of each.
GOOD = {"good": True, "reason": None, "nm_vac": 780.241209, "nm_air": 780.0266,
        "nm_raw": 780.03, "THz": 384.2304844, "cm-1": 12816.4, "width_pm": 1.2}
FOLLOWED = [
    (GOOD, "nm vac", 780.241209),
    (GOOD, "THz", 384.2304844),
    (GOOD, "cm\u207b\u00b9", 12816.4),
    (GOOD, "c", 12816.4),
    (GOOD, "AIR", 780.0266),
    (dict(GOOD, good=False, reason="link_lost", nm_vac=None), "nm vac", vekwave.LinkLostError),
    (dict(GOOD, good=False, reason="no_signal", nm_vac=None), "nm vac", vekwave.NoSignalError),
    (dict(GOOD, good=False, reason="stopped", THz=None), "THz", vekwave.StoppedError),
    (dict(GOOD, good=False, reason="newer_reason"), "nm vac", vekwave.NoValidMeasurementError),
    (GOOD, "furlongs", ValueError),
]


def test_value_of_a_followed_reading_or_its_reasons_exception():
    for reading, unit, expected in FOLLOWED:
        if isinstance(expected, float):
            assert vekwave.value_of(reading, unit) == expected, (reading, unit)
            continue
        with pytest.raises(expected) as e:
            vekwave.value_of(reading, unit)
        assert type(e.value) is expected, (reading, unit)
        if isinstance(e.value, vekwave.NoValidMeasurementError):
            assert e.value.reason == reading["reason"]


def test_follow_yields_link_lost_while_the_instrument_is_silent(lone_emu, broker):
    emu = lone_emu
    v = Vekwave(emu, ["--mqtt", "127.0.0.1:%d" % broker.port])
    try:
        readings = vekwave.follow("127.0.0.1:%d" % broker.port, "vekwave/+", timeout=20)
        stalled = None
        lost = None
        for r in readings:
            if stalled is None:
                if r["good"]:
                    # One command left unanswered: the program waits for it
                    # for seconds, and says so meanwhile.
                    emu.command("emu,stall,1")
                    stalled = time.monotonic()
                continue
            if r["reason"] == "link_lost":
                lost = r
                break
            assert time.monotonic() - stalled < 15, "no link_lost reading: " + v.output()
        assert lost is not None, v.output()
        assert lost["good"] is False and lost["nm_vac"] is None
        with pytest.raises(vekwave.LinkLostError):
            vekwave.value_of(lost)
        # And the readings come back good when it answers again.
        for r in readings:
            if r["good"]:
                break
        else:
            raise AssertionError("no good reading after the stall: " + v.output())
    finally:
        v.stop()
