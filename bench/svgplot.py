"""A small line-plot writer for bench/run: SVG with axes, ticks and labels,
several series with markers and a legend, optional error bars (a range per
point), dashed series and dashed horizontal reference lines (a target or a
bound). Python's standard library only.

    import svgplot
    svgplot.line_plot("out.svg",
                      [svgplot.Series("rate", [0, 1, 2], [1.0, 0.98, 0.95],
                                      lo=[...], hi=[...])],
                      title="...", xlabel="...", ylabel="...",
                      hlines=[(0.9, "target 0.9")])

An x axis may be "linear" or "log1p" (position log10(1 + x), for counts from
0 that grow by factors: 0, 1, 2, 5, ... 50); ticks are chosen unless given.
"""
import math
from xml.sax.saxutils import escape

PALETTE = ["#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#17becf"]
MARKERS = ["circle", "square", "triangle", "diamond"]


class Series:
    def __init__(self, name, x, y, lo=None, hi=None, color=None, dashed=False, markers=True,
                 width=2.0):
        if len(x) != len(y):
            raise ValueError(f"series {name!r}: {len(x)} x values, {len(y)} y values")
        for v, what in ((lo, "lo"), (hi, "hi")):
            if v is not None and len(v) != len(x):
                raise ValueError(f"series {name!r}: {what} has {len(v)} values, x {len(x)}")
        self.name, self.x, self.y = name, list(x), list(y)
        self.lo, self.hi = lo, hi
        self.color, self.dashed, self.markers, self.width = color, dashed, markers, width


def _finite(v):
    return v is not None and isinstance(v, (int, float)) and math.isfinite(v)


def nice_ticks(lo, hi, count=6):
    """Round tick values covering [lo, hi] (about `count` of them)."""
    if not (_finite(lo) and _finite(hi)):
        return [0.0, 1.0]
    if hi < lo:
        lo, hi = hi, lo
    if hi == lo:
        pad = abs(lo) * 0.05 or 1.0
        lo, hi = lo - pad, hi + pad
    raw = (hi - lo) / max(1, count - 1)
    mag = 10 ** math.floor(math.log10(raw))
    step = next(m * mag for m in (1, 2, 2.5, 5, 10) if m * mag >= raw)
    start = math.floor(lo / step + 1e-9) * step
    ticks = []
    v = start
    while v <= hi + step * 1e-6 + step:
        ticks.append(round(v, 12))
        if v >= hi - step * 1e-9:
            break
        v += step
    return ticks


def _label(v, step):
    """A tick label with as many decimals as the step needs."""
    if step >= 1 and abs(v - round(v)) < 1e-9:
        return f"{int(round(v)):,}".replace(",", "\u2009")
    dec = max(0, -int(math.floor(math.log10(step) + 1e-9)))
    if abs(step * 10 ** dec - round(step * 10 ** dec)) > 1e-6:
        dec += 1
    return f"{v:.{dec}f}"


def _marker(kind, x, y, color, r=4.0):
    if kind == "square":
        return (f'<rect x="{x - r:.1f}" y="{y - r:.1f}" width="{2 * r:.1f}" height="{2 * r:.1f}" '
                f'fill="{color}"/>')
    if kind == "triangle":
        return (f'<polygon points="{x:.1f},{y - r * 1.2:.1f} {x - r * 1.1:.1f},{y + r * 0.8:.1f} '
                f'{x + r * 1.1:.1f},{y + r * 0.8:.1f}" fill="{color}"/>')
    if kind == "diamond":
        return (f'<polygon points="{x:.1f},{y - r * 1.3:.1f} {x + r * 1.1:.1f},{y:.1f} '
                f'{x:.1f},{y + r * 1.3:.1f} {x - r * 1.1:.1f},{y:.1f}" fill="{color}"/>')
    return f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{r:.1f}" fill="{color}"/>'


def _text_width(s, size):
    """Rough width of sans-serif text (px): enough to lay out the legend."""
    return sum(0.33 if c in "il.,:;|!'()[] " else 0.72 if c.isupper() or c in "mwMW%" else 0.56
               for c in s) * size


def line_plot(path, series, title="", xlabel="", ylabel="", xscale="linear", xticks=None,
              yticks=None, xlim=None, ylim=None, hlines=(), width=760, height=460, note=""):
    """Writes the plot to path (SVG). hlines: (y, label) dashed reference lines.
    xlim / ylim: (lo, hi) to fix a range (either may be None). Returns the SVG text."""
    font = 14
    small = 12
    tx = (lambda v: math.log10(1 + v)) if xscale == "log1p" else (lambda v: v)

    xs = [x for s in series for x in s.x if _finite(x)]
    ys = []
    for s in series:
        for i, y in enumerate(s.y):
            if _finite(y) and _finite(s.x[i]):
                ys.append(y)
                for b in (s.lo, s.hi):
                    if b is not None and _finite(b[i]):
                        ys.append(b[i])
    ys += [y for y, _ in hlines if _finite(y)]
    if not xs:
        xs = [0.0, 1.0]
    if not ys:
        ys = [0.0, 1.0]
    xlo, xhi = min(xs), max(xs)
    if xlim:
        xlo = xlim[0] if xlim[0] is not None else xlo
        xhi = xlim[1] if xlim[1] is not None else xhi
    if xticks is None:
        if xscale == "log1p":
            xticks = sorted(set(xs))
        else:
            xticks = nice_ticks(xlo, xhi)
            xlo, xhi = min(xlo, xticks[0]), max(xhi, xticks[-1])
    ylo, yhi = min(ys), max(ys)
    if ylim:
        ylo = ylim[0] if ylim[0] is not None else ylo
        yhi = ylim[1] if ylim[1] is not None else yhi
    if yticks is None:
        pad = (yhi - ylo) * 0.06 or abs(yhi) * 0.02 or 1.0
        yticks = nice_ticks(ylo - (0 if ylim and ylim[0] is not None else pad),
                            yhi + (0 if ylim and ylim[1] is not None else pad))
    ylo, yhi = min(ylo, yticks[0]), max(yhi, yticks[-1])
    ystep = (yticks[1] - yticks[0]) if len(yticks) > 1 else 1.0
    xstep = (xticks[1] - xticks[0]) if len(xticks) > 1 and xscale != "log1p" else 1.0
    ylabels = [_label(v, ystep) for v in yticks]

    # Legend rows under the axis: items side by side, wrapped.
    colors = [s.color or PALETTE[i % len(PALETTE)] for i, s in enumerate(series)]
    legend = [(s.name, colors[i], s.dashed, s.markers) for i, s in enumerate(series) if s.name]
    legend += [(lab, "#555555", True, False) for _, lab in hlines if lab]
    left = 22 + (font + 6 if ylabel else 0) + max(_text_width(l, small) for l in ylabels) + 8
    right = 24
    top = 16 + (font + 14 if title else 6)
    pw = width - left - right
    rows, row, roww = [], [], 0.0
    for entry in legend:
        w = 34 + _text_width(entry[0], small) + 18
        if row and roww + w > pw:
            rows.append(row)
            row, roww = [], 0.0
        row.append((entry, w))
        roww += w
    if row:
        rows.append(row)
    bottom = 14 + small + 8 + (font + 10 if xlabel else 0) + len(rows) * (small + 10) + (
        small + 8 if note else 0) + 6
    ph = height - top - bottom
    if ph < 80:
        height += 80 - ph
        ph = 80

    X0, X1 = tx(xlo), tx(xhi)
    if X1 == X0:
        X0, X1 = X0 - 1, X1 + 1
    padx = 0.03 * (X1 - X0)
    X0, X1 = X0 - padx, X1 + padx

    def px(v):
        return left + (tx(v) - X0) / (X1 - X0) * pw

    def py(v):
        return top + (yhi - v) / (yhi - ylo) * ph if yhi != ylo else top + ph / 2

    o = []
    a = o.append
    a(f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
      f'viewBox="0 0 {width} {height}" font-family="DejaVu Sans, Arial, Helvetica, sans-serif">')
    a(f'<rect width="{width}" height="{height}" fill="#ffffff"/>')
    if title:
        a(f'<text x="{width / 2:.1f}" y="{16 + font:.1f}" font-size="{font + 1}" '
          f'font-weight="bold" text-anchor="middle" fill="#222">{escape(title)}</text>')
    # Grid and ticks.
    a(f'<g stroke="#e4e4e4" stroke-width="1">')
    for v in yticks:
        a(f'<line x1="{left:.1f}" y1="{py(v):.1f}" x2="{left + pw:.1f}" y2="{py(v):.1f}"/>')
    for v in xticks:
        if xlo <= v <= xhi:
            a(f'<line x1="{px(v):.1f}" y1="{top:.1f}" x2="{px(v):.1f}" y2="{top + ph:.1f}"/>')
    a('</g>')
    a(f'<rect x="{left:.1f}" y="{top:.1f}" width="{pw:.1f}" height="{ph:.1f}" fill="none" '
      f'stroke="#444" stroke-width="1"/>')
    a(f'<g font-size="{small}" fill="#333">')
    for v, lab in zip(yticks, ylabels):
        a(f'<line x1="{left - 5:.1f}" y1="{py(v):.1f}" x2="{left:.1f}" y2="{py(v):.1f}" '
          f'stroke="#444"/>')
        a(f'<text x="{left - 8:.1f}" y="{py(v) + small * 0.35:.1f}" text-anchor="end">'
          f'{escape(lab)}</text>')
    for v in xticks:
        if not xlo <= v <= xhi:
            continue
        a(f'<line x1="{px(v):.1f}" y1="{top + ph:.1f}" x2="{px(v):.1f}" y2="{top + ph + 5:.1f}" '
          f'stroke="#444"/>')
        a(f'<text x="{px(v):.1f}" y="{top + ph + 8 + small:.1f}" text-anchor="middle">'
          f'{escape(_label(v, xstep))}</text>')
    a('</g>')
    y_after_ticks = top + ph + 8 + small
    if xlabel:
        a(f'<text x="{left + pw / 2:.1f}" y="{y_after_ticks + 8 + font:.1f}" font-size="{font}" '
          f'text-anchor="middle" fill="#222">{escape(xlabel)}</text>')
        y_after_ticks += 8 + font
    if ylabel:
        cx, cy = 16 + font * 0.5, top + ph / 2
        a(f'<text x="{cx:.1f}" y="{cy:.1f}" font-size="{font}" text-anchor="middle" fill="#222" '
          f'transform="rotate(-90 {cx:.1f} {cy:.1f})">{escape(ylabel)}</text>')

    # Reference lines, then the series (clipped to the plot area).
    a(f'<clipPath id="area"><rect x="{left:.1f}" y="{top - 6:.1f}" width="{pw:.1f}" '
      f'height="{ph + 12:.1f}"/></clipPath>')
    a('<g clip-path="url(#area)">')
    for y, _ in hlines:
        if _finite(y):
            a(f'<line x1="{left:.1f}" y1="{py(y):.1f}" x2="{left + pw:.1f}" y2="{py(y):.1f}" '
              f'stroke="#555" stroke-width="1.6" stroke-dasharray="7,5"/>')
    for i, s in enumerate(series):
        color = colors[i]
        pts = [(px(x), py(y)) for x, y in zip(s.x, s.y) if _finite(x) and _finite(y)]
        if s.lo is not None or s.hi is not None:
            for j, x in enumerate(s.x):
                lo = s.lo[j] if s.lo is not None else s.y[j]
                hi = s.hi[j] if s.hi is not None else s.y[j]
                if not (_finite(x) and _finite(lo) and _finite(hi)):
                    continue
                X = px(x)
                a(f'<g stroke="{color}" stroke-width="1.3" opacity="0.8">'
                  f'<line x1="{X:.1f}" y1="{py(lo):.1f}" x2="{X:.1f}" y2="{py(hi):.1f}"/>'
                  f'<line x1="{X - 4:.1f}" y1="{py(lo):.1f}" x2="{X + 4:.1f}" y2="{py(lo):.1f}"/>'
                  f'<line x1="{X - 4:.1f}" y1="{py(hi):.1f}" x2="{X + 4:.1f}" y2="{py(hi):.1f}"/>'
                  f'</g>')
        if len(pts) > 1:
            dash = ' stroke-dasharray="8,5"' if s.dashed else ""
            a(f'<polyline fill="none" stroke="{color}" stroke-width="{s.width}"{dash} '
              f'stroke-linejoin="round" points="'
              + " ".join(f"{x:.1f},{y:.1f}" for x, y in pts) + '"/>')
        if s.markers:
            kind = MARKERS[i % len(MARKERS)]
            r = 4.0 if len(pts) <= 30 else 2.5  # many points: small marks
            for x, y in pts:
                a(_marker(kind, x, y, color, r))
    a('</g>')

    # Legend.
    ly = y_after_ticks + 12
    for row in rows:
        lx = left
        ly += small + 2
        for (name, color, dashed, markers), w in row:
            dash = ' stroke-dasharray="7,4"' if dashed else ""
            a(f'<line x1="{lx:.1f}" y1="{ly - small * 0.35:.1f}" x2="{lx + 26:.1f}" '
              f'y2="{ly - small * 0.35:.1f}" stroke="{color}" stroke-width="2"{dash}/>')
            if markers:
                idx = next((k for k, s in enumerate(series) if s.name == name), 0)
                a(_marker(MARKERS[idx % len(MARKERS)], lx + 13, ly - small * 0.35, color, 3.5))
            a(f'<text x="{lx + 32:.1f}" y="{ly:.1f}" font-size="{small}" fill="#222">'
              f'{escape(name)}</text>')
            lx += w
        ly += 8
    if note:
        a(f'<text x="{left:.1f}" y="{ly + small + 2:.1f}" font-size="{small - 1}" fill="#555">'
          f'{escape(note)}</text>')
    a('</svg>')
    svg = "\n".join(o) + "\n"
    with open(path, "w") as f:
        f.write(svg)
    return svg


if __name__ == "__main__":
    # A demonstration: python3 bench/svgplot.py out.svg
    import sys

    out = sys.argv[1] if len(sys.argv) > 1 else "svgplot-demo.svg"
    x = [0, 1, 2, 5, 10, 20, 50]
    line_plot(out, [Series("server clients", x, [1, 0.99, 0.98, 0.97, 0.95, 0.93, 0.91],
                           lo=[0.98, 0.97, 0.96, 0.95, 0.93, 0.9, 0.88],
                           hi=[1.02, 1.01, 1.0, 0.99, 0.97, 0.95, 0.94])],
              title="Measurement rate against clients", xlabel="clients",
              ylabel="rate / rate without", xscale="log1p", hlines=[(0.9, "target ≥ 0.9")])
    print(out)
