"""The whole reading in one request, and the client a physicist can trust:
reading() against the emulator's truth with every field of one
measurement, readings() seeing each display reading once with its gaps
counted, units checked before asking, connection errors and time-outs
naming host and port, wait_for saying what it last saw, follow() refusing
silence from a broker that refuses it, and the example script passing
mypy --strict."""

import datetime
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import pytest

import vekwave
from conftest import Broker, free_port, program, stop, wait_listening
from test_client import good_wave, vekwave_client


def test_reading_holds_one_whole_measurement(emu, service):
    with vekwave_client(service) as c:
        good_wave(c)
        r = c.reading("nm vac")
        assert r.good and r.state == "good" and r.reason is None
        assert abs(r.value - emu.truth_nm()) < 1e-3, r
        assert r.unit == "nm_vac"
        assert r.time.tzinfo is not None
        now = datetime.datetime.now(datetime.timezone.utc)
        assert abs((now - r.time).total_seconds()) < 5, r.time
        assert 0 < r.width_pm < 100 and 0 < r.laser_width_pm <= r.width_pm
        assert 0 < r.uncertainty_pm < 10
        assert 10 < r.temperature_C < 50 and 500 < r.pressure_hPa < 1200
        assert r.seq > 0 and r.serial
        # One object: the other units are the same measurement's.
        assert abs(r.value_in("THz") - 299792.458 / r.value) < 1e-9 * r.value_in("THz")
        t = c.reading("THz")
        assert t.unit == "THz" and abs(t.value - 299792.458 / emu.truth_nm()) < 5e-4


def test_readings_yield_each_display_reading_once_with_the_gaps_counted(emu, service):
    with vekwave_client(service) as c:
        good_wave(c)
        got = []
        for r in c.readings("nm vac", poll=0.01):
            got.append(r)
            if len(got) == 8:
                break
        seqs = [r.seq for r in got]
        assert seqs == sorted(set(seqs)), seqs  # each once, in order
        for before, after in zip(got, got[1:]):
            assert after.seq - before.seq == after.skipped + 1, (before.seq, after)
        # Slow polls: the program's display readings come faster, counted.
        slow = []
        for r in c.readings("nm vac", poll=0.5):
            slow.append(r)
            if len(slow) == 3:
                break
        assert sum(r.skipped for r in slow[1:]) > 0, [(r.seq, r.skipped) for r in slow]


# Unit names the program does not know, refused before anything is sent.
BAD_UNITS = ["pm", "nm", "Hz", "", "vacuum", "nm  vac"]


def test_unknown_units_are_refused_with_the_choices_before_asking():
    c = vekwave.Client("127.0.0.1", free_port(), timeout=2)  # nothing listens there
    for unit in BAD_UNITS:
        for call in (c.wave, c.width, c.uncert, c.last, c.spectrum, c.reading,
                     lambda u: c.wait_for(780.0, 1.0, u, timeout=0.1)):
            with pytest.raises(ValueError) as e:
                call(unit)
            assert "nm vac, nm air, nm raw, THz, cm-1" in str(e.value), unit
        with pytest.raises(ValueError):
            vekwave.value_of({"good": True, "nm_vac": 780.0}, unit)


def test_connection_errors_name_host_and_port():
    port = free_port()
    c = vekwave.Client("127.0.0.1", port, timeout=2)
    with pytest.raises(ConnectionError) as e:
        c.wave()
    assert isinstance(e.value, vekwave.ServerConnectionError)
    assert "127.0.0.1:%d" % port in str(e.value)
    # A server that takes the connection and never answers.
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(1)
    sport = silent.getsockname()[1]
    c = vekwave.Client("127.0.0.1", sport, timeout=0.5)
    with pytest.raises(TimeoutError) as e:
        c.wave()
    assert isinstance(e.value, vekwave.ServerTimeoutError)
    assert "127.0.0.1:%d" % sport in str(e.value) and "'wave'" in str(e.value)
    silent.close()


def serve_replies(reply):
    """A server that answers every request with reply; its port."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(4)

    def serve():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            f = conn.makefile("rwb")
            try:
                while f.readline():
                    f.write(reply.encode() + b"\n")
                    f.flush()
            except OSError:
                pass
            conn.close()

    threading.Thread(target=serve, daemon=True).start()
    return server


# What the server says, and what wait_for's time-out must name.
WAIT_CASES = [
    ("ERR: no valid measurement: no_signal", "no good reading (no_signal)"),
    ("OK: 14:03:27.4 780.241900", "the reading 780.2419 nm vac"),
]


def test_wait_for_names_its_target_in_full_and_what_it_last_saw():
    for reply, last in WAIT_CASES:
        server = serve_replies(reply)
        c = vekwave.Client("127.0.0.1", server.getsockname()[1], timeout=2)
        with pytest.raises(TimeoutError) as e:
            c.wait_for(780.2412, 0.0001, "nm vac", timeout=0.3, poll=0.05)
        text = str(e.value)
        assert "780.2412 nm vac" in text and "0.0001" in text, text
        assert last in text, text
        c.close()
        server.close()
    # Nothing listening: waited through, and named at the end.
    port = free_port()
    c = vekwave.Client("127.0.0.1", port, timeout=1)
    with pytest.raises(TimeoutError) as e:
        c.wait_for(780.2412, 0.0001, timeout=0.3, poll=0.05)
    assert "127.0.0.1:%d" % port in str(e.value)


class PasswordBroker(Broker):
    """mosquitto that takes only user "lab" with password "right"."""

    def __init__(self):
        self.port = free_port()
        self.dir = tempfile.mkdtemp(prefix="vekwave-broker-")
        # Readable by the user a broker started as root drops to.
        os.chmod(self.dir, 0o755)
        passwd = os.path.join(self.dir, "passwd")
        subprocess.run(["mosquitto_passwd", "-b", "-c", passwd, "lab", "right"], check=True,
                       capture_output=True)
        os.chmod(passwd, 0o644)
        conf = os.path.join(self.dir, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous false\npassword_file %s\n"
                    "persistence false\n" % (self.port, passwd))
        self.proc = subprocess.Popen(["/usr/sbin/mosquitto", "-c", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_listening(self.port, self.proc)


def test_follow_raises_when_the_broker_refuses_or_is_absent():
    pytest.importorskip("paho.mqtt.client")
    b = PasswordBroker()
    try:
        for user, password in (("lab", "wrong"), (None, None)):
            start = time.monotonic()
            with pytest.raises(vekwave.BrokerError) as e:
                for _ in vekwave.follow("127.0.0.1:%d" % b.port, "vekwave/+", username=user,
                                        password=password, timeout=None):
                    pass
            assert "127.0.0.1:%d" % b.port in str(e.value) and "refused" in str(e.value)
            assert time.monotonic() - start < 10
    finally:
        b.stop()
    port = free_port()
    with pytest.raises(vekwave.BrokerError) as e:
        next(vekwave.follow("127.0.0.1", "vekwave/+", port=port, timeout=None,
                            connect_timeout=0.5))
    assert "127.0.0.1:%d" % port in str(e.value) and "no connection" in str(e.value)


def test_example_script_passes_mypy_strict():
    mypy = shutil.which("mypy")
    assert mypy, "mypy missing: install Debian's mypy (scripts/setup)"
    here = os.path.dirname(os.path.abspath(__file__))
    python = os.path.join(here, "..", "..", "python")
    out = subprocess.run(
        [mypy, "--strict", "--no-incremental", "--cache-dir", os.devnull,
         os.path.join(python, "examples", "experiment.py")],
        capture_output=True, text=True, env=dict(os.environ, MYPYPATH=python), timeout=240)
    assert out.returncode == 0, out.stdout + out.stderr


def test_version_and_typed_marker():
    assert isinstance(vekwave.__version__, str) and vekwave.__version__
    assert os.path.exists(os.path.join(os.path.dirname(vekwave.__file__), "py.typed"))


class TlsBroker(Broker):
    """mosquitto with a TLS listener whose certificate a fresh CA signed."""

    def __init__(self):
        self.port = free_port()
        self.dir = tempfile.mkdtemp(prefix="vekwave-broker-")
        os.chmod(self.dir, 0o755)

        def ssl(*args):
            subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=self.dir)

        ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=test CA",
            "-keyout", "ca.key", "-out", "ca.crt")
        ssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
            "-keyout", "server.key", "-out", "server.csr")
        with open(os.path.join(self.dir, "san.ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\n")
        ssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "server.crt")
        # A second CA that signed nothing here.
        ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=other",
            "-keyout", "other.key", "-out", "other.crt")
        for name in os.listdir(self.dir):
            os.chmod(os.path.join(self.dir, name), 0o644)
        conf = os.path.join(self.dir, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n"
                    "cafile %s/ca.crt\ncertfile %s/server.crt\nkeyfile %s/server.key\n"
                    % (self.port, self.dir, self.dir, self.dir))
        self.proc = subprocess.Popen(["/usr/sbin/mosquitto", "-c", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_listening(self.port, self.proc)


def test_follow_over_tls_checks_the_brokers_certificate():
    pytest.importorskip("paho.mqtt.client")
    b = TlsBroker()
    try:
        got = []

        def publish():
            # mosquitto_pub over TLS, until the follower has a reading.
            for _ in range(100):
                if got:
                    return
                subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(b.port),
                                "--cafile", os.path.join(b.dir, "ca.crt"), "-t",
                                "vekwave/W1/reading", "-m", '{"good": true, "nm_vac": 780.5}'],
                               capture_output=True, timeout=10)
                time.sleep(0.1)

        t = threading.Thread(target=publish, daemon=True)
        t.start()
        for r in vekwave.follow("127.0.0.1", "vekwave/+", port=b.port, timeout=20,
                                cafile=os.path.join(b.dir, "ca.crt")):
            got.append(r)
            break
        t.join(20)
        assert got and vekwave.value_of(got[0]) == 780.5
        # A CA that did not sign the broker's certificate: no connection, said so.
        with pytest.raises(vekwave.BrokerError) as e:
            next(vekwave.follow("127.0.0.1", "vekwave/+", port=b.port, timeout=None,
                                cafile=os.path.join(b.dir, "other.crt"), connect_timeout=2))
        assert "127.0.0.1:%d" % b.port in str(e.value)
    finally:
        b.stop()
