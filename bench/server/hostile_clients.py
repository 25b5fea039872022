#!/usr/bin/env python3
"""The measurement server against clumsy and hostile clients, measured from
outside: run vekwave (window or --headless) with its server on 127.0.0.1, then

    bench/server/hostile_clients.py --port PORT --pid PID

Prints one line per figure and a RESULT line:
  - 40 clients sending padded spectrum requests and never reading: vekwave's
    resident memory before, at its highest and after; a well-behaved client's
    replies meanwhile;
  - 1000 connections at once: how many are served, how many refused, and a
    normal client's reply;
  - 300 sequential connections (connect, one request, reply, close): total time;
  - admission under a burst of 100 connections: time from connect() to the
    reply of each one's first request, p50 / p99 / max.
Only loopback is used.
"""
import argparse
import resource
import select
import socket
import statistics
import time


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def connect(port, timeout=10):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    return s


def ask(s, request, lines=1, timeout=10):
    s.sendall(request)
    data = b""
    end = time.monotonic() + timeout
    while data.count(b"\n") < lines and time.monotonic() < end:
        r, _, _ = select.select([s], [], [], max(0.0, end - time.monotonic()))
        if not r:
            break
        b = s.recv(65536)
        if not b:
            break
        data += b
    return data


def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100.0 * (len(v) - 1))))]


def non_readers(port, pid, clients=40, seconds=20):
    before = rss_kb(pid)
    request = b"spectrum," + b" " * 200 + b"\n"  # padded: 210 bytes a request
    socks = []
    for _ in range(clients):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", port))
        s.setblocking(False)
        socks.append(s)
    polite = connect(port)
    highest = before
    good = 0
    asked = 0
    lat = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for s in socks:
            try:
                s.send(request * 20)
            except (BlockingIOError, ConnectionError, OSError):
                pass
        t = time.monotonic()
        r = ask(polite, b"exposure\n")
        lat.append(time.monotonic() - t)
        asked += 1
        good += r.startswith(b"OK: ")
        highest = max(highest, rss_kb(pid))
        time.sleep(0.05)
    during = rss_kb(pid)
    for s in socks:
        s.close()
    time.sleep(1.0)
    after = rss_kb(pid)
    polite.close()
    return before, highest, during, after, good, asked, pct(lat, 50) * 1e3, max(lat) * 1e3


def thousand_at_once(port, n=1000):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, n + 100)), hard))
    normal = connect(port)  # a client already connected before the flood
    ask(normal, b"exposure\n")
    socks = []
    t0 = time.monotonic()
    for _ in range(n):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        socks.append(s)
    t = time.monotonic()
    reply = ask(normal, b"wave\n")
    normal_ms = (time.monotonic() - t) * 1e3
    # Each connection ends either refused ("ERR: too many clients", then
    # closed) or open and served; wait until every one has (connections the
    # listen queue could not hold come back with the system's SYN retries).
    open_ = set(socks)
    refused = 0
    end = time.monotonic() + 30
    while time.monotonic() < end and len(open_) > 200:
        r, _, _ = select.select(list(open_)[:1000], [], [], 0.5)
        for s in r:
            try:
                s.recv(100)
            except OSError:
                pass
            open_.discard(s)
            refused += 1
    served = len(open_)
    for s in socks:
        s.close()
    normal.close()
    return served, refused, reply, normal_ms


def sequential(port, n=300):
    t0 = time.monotonic()
    ok = 0
    for _ in range(n):
        s = connect(port)
        ok += ask(s, b"exposure\n").startswith(b"OK: ")
        s.close()
    return time.monotonic() - t0, ok


def burst(port, n=100):
    socks = []
    starts = {}
    for _ in range(n):
        s = socket.socket()
        s.setblocking(False)
        starts[s] = time.monotonic()
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        socks.append(s)
    sent = set()
    done = {}
    end = time.monotonic() + 30
    while len(done) < n and time.monotonic() < end:
        _, w, _ = select.select([], [s for s in socks if s not in sent], [], 0.01)
        for s in w:
            try:
                s.send(b"exposure\n")
                sent.add(s)
            except OSError:
                pass
        r, _, _ = select.select([s for s in sent if s not in done], [], [], 0.01)
        for s in r:
            try:
                if s.recv(100):
                    done[s] = time.monotonic() - starts[s]
            except OSError:
                done[s] = float("nan")
    for s in socks:
        s.close()
    t = [v for v in done.values() if v == v]
    return len(t), pct(t, 50) * 1e3, pct(t, 99) * 1e3, max(t) * 1e3


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--seconds", type=float, default=20)
    a = ap.parse_args()

    b, hi, dur, af, good, asked, p50, mx = non_readers(a.port, a.pid, seconds=a.seconds)
    print(f"40 non-reading clients: RSS {b/1024:.1f} MB before, {hi/1024:.1f} MB highest, "
          f"{dur/1024:.1f} MB at the end, {af/1024:.1f} MB after they left; "
          f"well-behaved client {good}/{asked} replies, median {p50:.0f} ms, max {mx:.0f} ms")
    time.sleep(1)
    served, refused, reply, normal_ms = thousand_at_once(a.port)
    print(f"1000 connections at once: {served} kept open (served), {refused} refused; "
          f"a client connected before: wave {reply!r} in {normal_ms:.0f} ms")
    time.sleep(1)
    seq, ok = sequential(a.port)
    print(f"300 sequential connections with one request each: {seq:.2f} s, {ok} answered")
    got, p50, p99, mx = burst(a.port)
    print(f"burst of 100 connections, connect to first reply: {got} answered, "
          f"p50 {p50:.1f} ms, p99 {p99:.1f} ms, max {mx:.1f} ms")
    print(f"RESULT hostile_clients rss_before_mb={b/1024:.1f} rss_max_mb={hi/1024:.1f} "
          f"polite_ok={good}/{asked} cap_served={served} cap_refused={refused} "
          f"seq300_s={seq:.2f} burst_p99_ms={p99:.1f}")


if __name__ == "__main__":
    main()
