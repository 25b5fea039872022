"""Fixtures of the Python client's tests: orvemu and a headless vekwave on
loopback ports (the programs named by ORVEMU_BIN and VEKWAVE_BIN), and
Debian's mosquitto broker."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import pytest


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def program(var):
    path = os.environ.get(var)
    assert path and os.access(path, os.X_OK), "%s must name the built program" % var
    return path


def wait_listening(port, proc, timeout=60.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        assert proc.poll() is None, "the program ended with status %s" % proc.returncode
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise AssertionError("nothing listens on port %d" % port)


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Emulator:
    def __init__(self):
        self.proc = subprocess.Popen(
            [program("ORVEMU_BIN"), "--host", "127.0.0.1", "--port", "0", "--print-port",
             "--timing", "none", "--seed", "1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = int(self.proc.stdout.readline())
        for c in ("emu,wander,0", "emu,laserdrift,0", "emu,pwander,0"):
            self.command(c)

    def command(self, text):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(text.encode() + b"\n")
            if text in ("emu,truth",):
                buf = b""
                while b"\n" not in buf:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    buf += chunk
                return buf.decode().strip()
            time.sleep(0.05)
        return ""

    def truth_nm(self):
        return float(self.command("emu,truth").split()[0])


class Vekwave:
    """vekwave --headless measuring the emulator, its server on a loopback port."""

    def __init__(self, emu, extra=()):
        self.emu = emu
        self.extra = list(extra)
        self.port = free_port()
        self.dir = tempfile.mkdtemp(prefix="vekwave-py-")
        with open(os.path.join(self.dir, "default.cfg"), "w") as f:
            f.write("[wavemeter]\nFitRef = yes\n[comms]\nusb_port = 0\n")
        self.proc = None
        self.start()

    def start(self):
        self.log = open(os.path.join(self.dir, "vekwave.out"), "a")
        self.proc = subprocess.Popen(
            [program("VEKWAVE_BIN"), "--headless", "-ip", "127.0.0.1", "-p", str(self.emu.port),
             "-ps", str(self.port), "-pa", "127.0.0.1"] + self.extra,
            cwd=self.dir, stdout=self.log, stderr=subprocess.STDOUT)
        wait_listening(self.port, self.proc)

    def stop(self):
        stop(self.proc)
        self.log.close()

    def output(self):
        with open(os.path.join(self.dir, "vekwave.out")) as f:
            return f.read()


@pytest.fixture(scope="module")
def emu():
    e = Emulator()
    yield e
    stop(e.proc)


@pytest.fixture
def lone_emu():
    """An emulator of the test's own: a second vekwave on the shared one would
    change its field of view and exposure under the first one's feet."""
    e = Emulator()
    yield e
    stop(e.proc)


@pytest.fixture(scope="module")
def service(emu):
    v = Vekwave(emu)
    yield v
    v.stop()
    shutil.rmtree(v.dir, ignore_errors=True)


class Broker:
    def __init__(self):
        assert shutil.which("mosquitto") or os.path.exists("/usr/sbin/mosquitto"), \
            "mosquitto missing: install Debian's mosquitto (scripts/setup)"
        self.port = free_port()
        self.dir = tempfile.mkdtemp(prefix="vekwave-broker-")
        conf = os.path.join(self.dir, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n" % self.port)
        self.proc = subprocess.Popen(["/usr/sbin/mosquitto", "-c", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_listening(self.port, self.proc)

    def stop(self):
        stop(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture
def broker():
    b = Broker()
    yield b
    b.stop()
