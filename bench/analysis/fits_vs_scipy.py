#!/usr/bin/python3
"""Side-by-side comparison of our line and spot fits with scipy.optimize.leastsq.

Runs `bench_fits --export=FILE` from the build directory (the same synthetic
patches, our fitted centres and our CPU time per fit), fits every patch again
with scipy.optimize.leastsq (same model, same start vector, MINPACK's default
tolerances) and prints the time per fit of both, the speed-up and the largest
difference of the fitted centres.

The machine is shared and its load swings, so the two sides run interleaved:
several rounds, each timing ours (a fresh `bench_fits --export`) and scipy's
on the same patches, which one goes first alternating; the figures are the
medians over the rounds with their range, the speed-up the median of the
per-round ratios.

    /usr/bin/python3 bench/analysis/fits_vs_scipy.py [--build DIR] [--rounds N]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import statistics

import numpy as np
from scipy.optimize import leastsq

GRID_X, GRID_Y = np.meshgrid(np.arange(20) - 10.0, np.arange(20) - 10.0)
GX, GY = GRID_X.ravel(), GRID_Y.ravel()


def gauss(x, a, x0, s, b):
    return a * np.exp(-(x - x0) ** 2 / (2 * s ** 2)) + b


def gauss2d(p):
    a, x0, y0, sx, sy, b = p
    return a * np.exp(-(GX - x0) ** 2 / (2 * sx ** 2)) * np.exp(-(GY - y0) ** 2 / (2 * sy ** 2)) + b


def rotgauss2d(p):
    a, x0, y0, sx, sy, b, th = p
    th = th % (np.pi / 2)
    c, s = np.cos(th), np.sin(th)
    u = (GX - x0) * c - (GY - y0) * s
    v = (GX - x0) * s + (GY - y0) * c
    return a * np.exp(-u ** 2 / (2 * sx ** 2)) * np.exp(-v ** 2 / (2 * sy ** 2)) + b


def fit_all(cases, residual, args_of):
    """Fits every case, returns (solutions, ok flags, CPU microseconds per fit, best of 3)."""
    sols, oks = [], []
    best = float("inf")
    for rep in range(3):
        t0 = time.process_time()
        for c in cases:
            p, cov, info, msg, ier = leastsq(residual, np.array(c["start"]), args=args_of(c),
                                             full_output=True)
            if rep == 0:
                sols.append(p)
                oks.append(ier in (1, 2, 3, 4))
        best = min(best, (time.process_time() - t0) / len(cases) * 1e6)
    return sols, oks, best


def export(exe):
    """Runs bench_fits --export: the patches, our results and our CPU us per fit."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "patches.json")
        subprocess.run([exe, f"--export={path}"], check=True, stdout=subprocess.DEVNULL)
        with open(path) as f:
            return json.load(f)


def prepare(data):
    for c in data["fit1d"]:
        c["xa"], c["ya"] = np.array(c["x"]), np.array(c["y"])
    for key in ("fit2d6", "fit2d7"):
        for c in data[key]:
            c["imga"] = np.array(c["img"])


KINDS = (("fit1d", "1-D line, 40 samples"),
         ("fit2d6", "2-D spot 20x20, 6 parameters"),
         ("fit2d7", "2-D spot 20x20, 7 parameters"))


def scipy_fits(data):
    """scipy's fits of every kind: {key: (solutions, ok flags, CPU us per fit)}."""
    out = {}
    out["fit1d"] = fit_all(data["fit1d"], lambda p, x, y: gauss(x, *p) - y,
                           lambda c: (c["xa"], c["ya"]))
    for key, model in (("fit2d6", gauss2d), ("fit2d7", rotgauss2d)):
        out[key] = fit_all(data[key], lambda p, img, m=model: m(p) - img, lambda c: (c["imga"],))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build", help="build directory holding bin/bench_fits")
    ap.add_argument("--rounds", type=int, default=5, help="interleaved rounds (default 5)")
    opts = ap.parse_args()
    exe = os.path.join(opts.build, "bin", "bench_fits")
    if not os.access(exe, os.X_OK):
        sys.exit(f"{exe} not found: build the target bench_fits first (or give --build DIR)")

    ours = {k: [] for k, _ in KINDS}
    theirs = {k: [] for k, _ in KINDS}
    data, first = None, None
    for r in range(max(1, opts.rounds)):
        if r % 2 == 0 or data is None:
            data = export(exe)
            prepare(data)
            fits = scipy_fits(data)
        else:
            fits = scipy_fits(data)
            data = export(exe)
            prepare(data)
        if first is None:
            first = (data, fits)
        for k, _ in KINDS:
            ours[k].append(data["cpp_us"][k])
            theirs[k].append(fits[k][2])

    data, fits = first
    print(f"{len(ours['fit1d'])} interleaved rounds; medians, ranges in brackets")
    print(f"{'fit':<30}{'ours us':>20}{'scipy us':>22}{'speed-up':>20}{'max |dx0| px':>14}"
          f"{'max |dy0| px':>14}{'same outcome':>14}")
    result = []
    speedups, worst_dx = [], 0.0
    for key, label in KINDS:
        cases = data[key]
        sols, oks, _ = fits[key]
        if key == "fit1d":
            dx = max(abs(s[1] - c["centre"]) for s, c in zip(sols, cases))
            dy = None
        else:
            dx = max(abs(s[1] - c["coeff"][1]) for s, c in zip(sols, cases))
            dy = max(abs(s[2] - c["coeff"][2]) for s, c in zip(sols, cases))
        same = sum(o == c["ok"] for o, c in zip(oks, cases))
        ratio = [t / o for t, o in zip(theirs[key], ours[key])]
        o_med, t_med, q_med = (statistics.median(v) for v in (ours[key], theirs[key], ratio))
        speedups.append(q_med)
        worst_dx = max(worst_dx, dx, dy or 0.0)
        dys = f"{dy:14.2e}" if dy is not None else f"{'-':>14}"
        print(f"{label:<30}{o_med:8.1f} ({min(ours[key]):.1f}-{max(ours[key]):.1f})"
              f"{t_med:9.1f} ({min(theirs[key]):.0f}-{max(theirs[key]):.0f})"
              f"{q_med:8.1f} ({min(ratio):.1f}-{max(ratio):.1f}){dx:14.2e}{dys}{same:>9}/{len(cases)}")
        result.append(f"{key}_us={o_med:.2f} {key}_us_min={min(ours[key]):.2f} "
                      f"{key}_us_max={max(ours[key]):.2f} {key}_scipy_us={t_med:.1f} "
                      f"{key}_scipy_us_min={min(theirs[key]):.1f} "
                      f"{key}_scipy_us_max={max(theirs[key]):.1f} {key}_speedup={q_med:.1f} "
                      f"{key}_speedup_min={min(ratio):.1f} {key}_speedup_max={max(ratio):.1f} "
                      f"{key}_max_dx0_px={dx:.3g} {key}_same_outcome={same}/{len(cases)}")
        if dy is not None:
            result.append(f"{key}_max_dy0_px={dy:.3g}")
    worst_speedup = min(speedups)
    verdict = "yes" if worst_speedup >= 15 and worst_dx <= 1e-4 else "no"
    print(f"target (each fit >= 15x faster, centres within 1e-4 px) met: {verdict}")
    print(f"RESULT fits_vs_scipy rounds={len(ours['fit1d'])} " + " ".join(result) +
          f" min_speedup={worst_speedup:.1f} max_centre_diff_px={worst_dx:.3g}"
          f" target_met={int(verdict == 'yes')}")


if __name__ == "__main__":
    main()
