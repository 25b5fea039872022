"""An experiment as a new user writes it from help(vekwave): the whole
reading at once, a scan of display readings, the spectrum, a wait for a
wavelength. Checked with mypy --strict (tests/python)."""

from __future__ import annotations

import sys
from array import array
from datetime import datetime
from typing import List, Optional

import vekwave


def main(port: int) -> int:
    print("vekwave client", vekwave.__version__)
    with vekwave.Client("127.0.0.1", port, timeout=15.0) as wm:
        r: vekwave.Reading = wm.reading("THz")
        when: datetime = r.time
        value: Optional[float] = r.value
        print(when.isoformat(), value, r.unit, r.width_pm, r.uncertainty_pm,
              r.temperature_C, r.pressure_hPa, r.state)
        values: List[float] = []
        for reading in wm.readings("nm vac"):
            if reading.value is not None:
                values.append(reading.value)
            if reading.skipped:
                print("skipped", reading.skipped)
            if len(values) >= 3:
                break
        x: array[float]
        y: array[float]
        x, y = wm.spectrum("nm vac")
        column, counts = wm.peak()
        print(len(x), len(y), x[len(x) - 1 - column], counts)
        nm = wm.wait_for(values[-1], 0.001, "nm vac", timeout=30.0)
        print("at", nm)
    return 0


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1]) if len(sys.argv) > 1 else vekwave.DEFAULT_PORT))
