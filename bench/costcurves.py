"""bench/run's section "Cost as the work grows": the measurement's rate against
the number of server clients, MQTT subscribers and recording (from
load_curves), and resident memory against hours of recording (from
memory_soak's samples and fitted slope); tables and SVG plots (svgplot.py)
written beside docs/performance.md."""
import math
import os
import re

import svgplot

# The issue's target: the rate with 50 polling clients against the rate without.
CLIENTS_TARGET = 0.9
# memory_soak's bound after 10 minutes.
RSS_BOUND_MB = 120.0

POINT_RE = re.compile(r"^point (\w+)=(\S+)((?: \w+=\S+)*)\s*$")
SAMPLE_RE = re.compile(r"^\s*(\d+(?:\.\d+)?) s\s+(-?\d+(?:\.\d+)?) MB\s+(\d+) steps\s*$")


def parse_points(out):
    """{curve: [{'x': float, key: value...}, ...]} from load_curves' point lines."""
    curves = {}
    for line in out.splitlines():
        m = POINT_RE.match(line)
        if not m:
            continue
        p = {"x": float(m.group(2))}
        for kv in m.group(3).split():
            k, v = kv.split("=", 1)
            try:
                p[k] = float(v)
            except ValueError:
                p[k] = v
        curves.setdefault(m.group(1), []).append(p)
    return curves


def parse_samples(out):
    """memory_soak's samples: [(seconds, MB, steps)]."""
    s = []
    for line in out.splitlines():
        m = SAMPLE_RE.match(line)
        if m:
            s.append((float(m.group(1)), float(m.group(2)), int(m.group(3))))
    return s


def _f(v, digits=3):
    if v is None or (isinstance(v, float) and v != v):
        return "–"
    return f"{round(v, digits) + 0.0:.{digits}f}"  # no "-0.00"


def _g(p, key):
    v = p.get(key)
    return v if isinstance(v, float) else float("nan")


def _verdict(ok):
    return "met" if ok else "**not met**"


def _ratio_plot(path, points, title, xlabel, hlines=(), note=""):
    x = [p["x"] for p in points]
    svgplot.line_plot(
        path,
        [svgplot.Series("rate ÷ reference rate (median; bars: range over the rounds)", x,
                        [_g(p, "ratio") for p in points], lo=[_g(p, "min") for p in points],
                        hi=[_g(p, "max") for p in points])],
        title=title, xlabel=xlabel, ylabel="rate ÷ rate of the reference", xscale="log1p",
        hlines=hlines, note=note)


def curves_section(curves_out, soak_out, soak_result, docs_dir, quick=False):
    """Markdown lines of the section; writes the SVGs into docs_dir."""
    os.makedirs(docs_dir, exist_ok=True)
    md = []
    w = md.append
    w("## Cost as the work grows")
    w("")
    pts = parse_points(curves_out or "")
    head = {}
    for line in (curves_out or "").splitlines():
        if line.startswith("RESULT load_curves"):
            head = dict(kv.split("=", 1) for kv in line.split()[2:] if "=" in kv)
    if pts:
        rounds = head.get("rounds", "?")
        secs = head.get("seconds", "?")
        w("Steps per second of the headless service's measurement (`MeasureService` and")
        w("its 1 ms `MeasureLoop`, the server on its own thread as `--headless` runs it;")
        w(f"display interval {head.get('interval', '?')} s, 2-D, reference correction on)")
        w("on `orvemu --timing none`, under more and more work (`bench/load/load_curves`).")
        w(f"Each point is the median over {rounds} alternating rounds of {secs} s of the ratio")
        w("of its rate to the reference rate (no clients, publishing off, recording off)")
        w("measured beside it in the same round (which runs first alternates), with the")
        w("range over the rounds. One measurement service runs through a whole curve; each")
        w("run waits until its clients were answered, the publisher is connected, every")
        w("subscriber receives and the reading is good before its window starts. Beside")
        w("the rates, the measurement thread's own CPU time per step (medians): what the")
        w("work costs the measurement whatever else the machine's cores are doing (the")
        w("clients' threads, the subscribers and the emulator share the same cores).")
        w("")
    else:
        w("Not measured: `bench/load/load_curves` did not give a result (see its log).")
        w("")

    sc = pts.get("server_clients", [])
    if sc:
        _ratio_plot(os.path.join(docs_dir, "perf-server-clients.svg"), sc,
                    "Measurement rate against server clients polling \"wave\"",
                    "server clients, each sending \"wave\" as soon as its reply came",
                    hlines=[(CLIENTS_TARGET, f"target with 50 clients: ≥ {CLIENTS_TARGET}")])
        w("### Server clients")
        w("")
        w("Each client a thread with one connection, sending `wave` as soon as its previous")
        w("reply arrived; every reply checked to be an `OK:` reading. Target: with 50 clients")
        w(f"≥ {CLIENTS_TARGET} of the rate without.")
        w("")
        w("![Measurement rate against the number of server clients](perf-server-clients.svg)")
        w("")
        w("| clients | steps/s | reference, steps/s | ratio (range) | CPU per step, µs "
          "(reference) | replies/s | replies not OK |")
        w("|---|---|---|---|---|---|---|")
        for p in sc:
            w(f"| {p['x']:.0f} | {_f(_g(p, 'rate'), 0)} | {_f(_g(p, 'ref'), 0)} | "
              f"{_f(_g(p, 'ratio'))} ({_f(_g(p, 'min'))}–{_f(_g(p, 'max'))}) | "
              f"{_f(_g(p, 'cpu_us'), 0)} ({_f(_g(p, 'ref_cpu_us'), 0)}) | "
              f"{_f(_g(p, 'replies_s'), 0)} | {_f(_g(p, 'bad'), 0)}"
              f"{'' if p.get('warm', 'yes') != 'no' else ' (warm-up not complete)'} |")
        w("")
        p50 = next((p for p in sc if p["x"] == 50), None)
        if p50:
            r = _g(p50, "ratio")
            w(f"With 50 clients: {_f(r)} of the rate without ({_f(_g(p50, 'min'))}–"
              f"{_f(_g(p50, 'max'))}), against the target ≥ {CLIENTS_TARGET}: "
              f"{_verdict(r >= CLIENTS_TARGET)}.")
            per_step = _g(p50, "replies_s") / _g(p50, "rate") if _g(p50, "rate") > 0 else float("nan")
            extra = _g(p50, "cpu_us") - _g(p50, "ref_cpu_us")
            if per_step > 0 and extra == extra:
                w(f"There the server answers about {_f(per_step, 0)} requests per measurement "
                  "step on its own thread, and the measurement thread's CPU time per step grows "
                  f"by {_f(extra, 0)} µs ({_f(extra / per_step, 1)} µs per reply): handing each")
                w("reading over, and the share of the two cores the clients' threads, the")
                w("server and the emulator take from it.")
            w("")

    mq = pts.get("mqtt_subscribers", [])
    if mq:
        _ratio_plot(os.path.join(docs_dir, "perf-mqtt-subscribers.svg"), mq,
                    "Measurement rate against MQTT subscribers, publishing every measurement",
                    "mosquitto_sub processes subscribed to <topic>/reading",
                    hlines=[(0.95, "publishing's target: ≥ 0.95")])
        w("### MQTT subscribers")
        w("")
        w("The publisher on at every measurement, to Debian's `mosquitto` on a loopback")
        w("port, with 0 to 20 `mosquitto_sub` processes subscribed to `<topic>/reading`;")
        w("the reference is the same service with publishing off. At 0 subscribers the")
        w("ratio is the cost of publishing alone (target for that: ≥ 0.95).")
        w("")
        w("![Measurement rate against the number of MQTT subscribers](perf-mqtt-subscribers.svg)")
        w("")
        w("| subscribers | steps/s | reference (publishing off), steps/s | ratio (range) | "
          "CPU per step, µs (reference) | published/s | dropped | received by the slowest "
          "subscriber (all runs) |")
        w("|---|---|---|---|---|---|---|---|")
        for p in mq:
            w(f"| {p['x']:.0f} | {_f(_g(p, 'rate'), 0)} | {_f(_g(p, 'ref'), 0)} | "
              f"{_f(_g(p, 'ratio'))} ({_f(_g(p, 'min'))}–{_f(_g(p, 'max'))}) | "
              f"{_f(_g(p, 'cpu_us'), 0)} ({_f(_g(p, 'ref_cpu_us'), 0)}) | "
              f"{_f(_g(p, 'published_s'), 0)} | {_f(_g(p, 'dropped'), 0)} | "
              f"{_f(_g(p, 'received_min'), 0) if p['x'] > 0 else ''} |")
        w("")

    rc = pts.get("recording", [])
    if rc:
        p = rc[0]
        w("### Recording")
        w("")
        w("The record file open (a temporary folder; a line per good reading at display")
        w("interval 0, flushed line by line) against recording off. Two points: a table.")
        w("")
        w("| recording | steps/s | reference (off), steps/s | ratio (range) | CPU per step, µs "
          "(reference) | file written |")
        w("|---|---|---|---|---|---|")
        w(f"| on | {_f(_g(p, 'rate'), 0)} | {_f(_g(p, 'ref'), 0)} | {_f(_g(p, 'ratio'))} "
          f"({_f(_g(p, 'min'))}–{_f(_g(p, 'max'))}) | {_f(_g(p, 'cpu_us'), 0)} "
          f"({_f(_g(p, 'ref_cpu_us'), 0)}) | {_f(_g(p, 'record_kb'), 0)} KB |")
        w("")

    md += memory_section(soak_out, soak_result or {}, docs_dir)
    return md


def memory_section(soak_out, so, docs_dir):
    md = []
    w = md.append
    samples = parse_samples(soak_out or "")
    w("### Resident memory against hours of recording")
    w("")
    if not samples or "slope_mb_h" not in so:
        w("Not measured: `memory_soak` gave no samples or no slope (see its log).")
        w("")
        return md

    def num(k):
        try:
            return float(so[k])
        except (KeyError, ValueError):
            return float("nan")

    secs, a, b = num("seconds"), num("fit_a_mb"), num("fit_b_mb_s")
    half0 = secs - num("half_s")
    slope, se = num("slope_mb_h"), num("slope_se_mb_h")
    every = samples[1][0] - samples[0][0] if len(samples) > 1 else float("nan")
    w("The main window measuring at full rate (2-D, display interval 0) with recording on,")
    w(f"for {_f(secs / 60, 1)} minutes (`bench/measure/memory_soak`): the resident set every "
      f"{_f(every, 0)} s,")
    w("a straight line fitted to the second half's samples, and the resident set that line")
    w("gives after hours of the same work (a line going down is held level: memory that")
    w("shrinks does not shrink for ever). A slope within about two standard errors of 0")
    w("is no growth this run can tell.")
    w("")
    w("![Resident memory against time, with the second half's line extended to an hour]"
      "(perf-memory.svg)")
    w("")
    w("| figure | value |")
    w("|---|---|")
    w(f"| second half's slope | {_f(slope, 2)} MB/h (standard error {_f(se, 2)} MB/h) |")
    w(f"| resident after {_f(secs / 60, 1)} min (measured) | {_f(num('rss_end_mb'), 1)} MB |")
    for key, label in (("rss_1h_mb", "1 h"), ("rss_8h_mb", "8 h"), ("rss_24h_mb", "24 h"),
                       ("rss_7d_mb", "7 days")):
        w(f"| resident after {label} (extrapolated) | {_f(num(key), 1)} MB |")
    w("")
    w("Samples (s: MB): " + ", ".join(f"{t:.0f}: {mb:.1f}" for t, mb, _ in samples) + ".")
    w("")

    tmin = [t / 60 for t, _, _ in samples]
    mb = [m for _, m, _ in samples]
    series = [svgplot.Series("resident set (sampled)", tmin, mb)]
    if not (math.isnan(a) or math.isnan(b)):
        t1 = max(3600.0, secs)
        end_level = a + b * secs
        line_t = [half0, t1]
        line_mb = ([a + b * half0, a + b * t1] if b > 0 else [a + b * half0, end_level])
        series.append(svgplot.Series(
            f"second half's line ({_f(slope, 2)} MB/h), extended to {t1 / 3600:.0f} h",
            [t / 60 for t in line_t], line_mb, dashed=True, markers=False))
    # The y axis shows the samples' shape (at least 20 MB tall, so that noise
    # of a tenth of a MB stays flat); the bound only when it is near.
    top = max(max(mb), max(series[-1].y))
    lo = max(0.0, math.floor(min(mb) - 5))
    hi = max(top + 5, lo + 20)
    hlines = []
    if top >= 0.75 * RSS_BOUND_MB:
        hi = max(hi, RSS_BOUND_MB + 5)
        hlines = [(RSS_BOUND_MB, f"bound after 10 minutes: {RSS_BOUND_MB:.0f} MB")]
    svgplot.line_plot(os.path.join(docs_dir, "perf-memory.svg"), series,
                      title="Resident memory of the main window measuring and recording",
                      xlabel="minutes since acquisition started", ylabel="resident set, MB",
                      hlines=hlines, ylim=(lo, hi))
    return md
