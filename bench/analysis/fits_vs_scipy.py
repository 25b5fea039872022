#!/usr/bin/python3
"""Side-by-side comparison of our line and spot fits with scipy.optimize.leastsq.

Runs `bench_fits --export=FILE` from the build directory (the same synthetic
patches, our fitted centres and our CPU time per fit), fits every patch again
with scipy.optimize.leastsq (same model, same start vector, MINPACK's default
tolerances) and prints the time per fit of both, the speed-up and the largest
difference of the fitted centres.

    /usr/bin/python3 bench/analysis/fits_vs_scipy.py [--build DIR]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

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


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build", help="build directory holding bin/bench_fits")
    opts = ap.parse_args()
    exe = os.path.join(opts.build, "bin", "bench_fits")
    if not os.access(exe, os.X_OK):
        sys.exit(f"{exe} not found: build the target bench_fits first (or give --build DIR)")

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "patches.json")
        subprocess.run([exe, f"--export={path}"], check=True, stdout=subprocess.DEVNULL)
        with open(path) as f:
            data = json.load(f)

    rows = []
    # 1-D line fit on the 40-sample window our fit chose, from its start values.
    lines = data["fit1d"]
    for c in lines:
        c["xa"], c["ya"] = np.array(c["x"]), np.array(c["y"])
    sols, oks, t = fit_all(lines, lambda p, x, y: gauss(x, *p) - y, lambda c: (c["xa"], c["ya"]))
    dx = max(abs(s[1] - c["centre"]) for s, c in zip(sols, lines))
    agree_ok = sum(o == c["ok"] for o, c in zip(oks, lines))
    rows.append(("fit1d", "1-D line, 40 samples", data["cpp_us"]["fit1d"], t, dx, None, agree_ok, len(lines)))

    for key, model, label in (("fit2d6", gauss2d, "2-D spot 20x20, 6 parameters"),
                              ("fit2d7", rotgauss2d, "2-D spot 20x20, 7 parameters")):
        cases = data[key]
        for c in cases:
            c["imga"] = np.array(c["img"])
        sols, oks, t = fit_all(cases, lambda p, img, m=model: m(p) - img, lambda c: (c["imga"],))
        dx = max(abs(s[1] - c["coeff"][1]) for s, c in zip(sols, cases))
        dy = max(abs(s[2] - c["coeff"][2]) for s, c in zip(sols, cases))
        agree_ok = sum(o == c["ok"] for o, c in zip(oks, cases))
        rows.append((key, label, data["cpp_us"][key], t, dx, dy, agree_ok, len(cases)))

    print(f"{'fit':<32}{'ours us':>10}{'scipy us':>11}{'speed-up':>10}{'max |dx0| px':>15}"
          f"{'max |dy0| px':>15}{'same outcome':>14}")
    result = []
    for key, label, ours, theirs, dx, dy, same, n in rows:
        dys = f"{dy:15.2e}" if dy is not None else f"{'-':>15}"
        print(f"{label:<32}{ours:10.1f}{theirs:11.1f}{theirs / ours:10.1f}{dx:15.2e}{dys}{same:>9}/{n}")
        result.append(f"{key}_us={ours:.2f} {key}_scipy_us={theirs:.1f} {key}_speedup={theirs / ours:.1f} "
                      f"{key}_max_dx0_px={dx:.3g}")
        if dy is not None:
            result.append(f"{key}_max_dy0_px={dy:.3g}")
    worst_speedup = min(r[3] / r[2] for r in rows)
    worst_dx = max(max(r[4], r[5] or 0.0) for r in rows)
    verdict = "yes" if worst_speedup >= 15 and worst_dx <= 1e-4 else "no"
    print(f"target (each fit >= 15x faster, centres within 1e-4 px) met: {verdict}")
    print("RESULT fits_vs_scipy " + " ".join(result) +
          f" min_speedup={worst_speedup:.1f} max_centre_diff_px={worst_dx:.3g} target_met={int(verdict == 'yes')}")


if __name__ == "__main__":
    main()
