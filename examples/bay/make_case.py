#!/usr/bin/env python3
"""Generates the example case: a synthetic bay under a passing typhoon.

The grid is IM rows (north to south) by JM columns (west to east) of 250 m
cells: 30 km by 15 km, the extent the output coordinates assume. Land lies in
the north with a low coastal plain, a river mouth cutting into it, a walled
site of closed cells on high ground and a hill of wall cells; the sea deepens
southwards to the open edge beyond the last row. The storm comes up from the
south, passes just west of the bay at its deepest (about 950 hPa) and goes on
north; the open-edge series carries a tide and a surge.

Change the parameters below and run `python3 make_case.py` in this directory
to regenerate the five input files (and an empty output/ for the run); `--help` lists the options that override
the grid, the time step and the storm from the command line.
"""
import argparse
import math
import os
import sys

IM, JM = 120, 60          # cells along i (north to south) and j (west to east)
DX = DY = 250.0           # m
DT = 6.0                  # s, at most; see stable_dt for finer grids
COURANT = 0.5             # sqrt(9.8 h_max) DT / min(DX, DY) of the chosen DT (the scheme blows up past 1)
HOURS = 24                # run length, set by the last record of e_mon.out
KOUT = 600                # a snapshot every hour
TIDE = 0.0                # still-water level above the elevation datum
SEA_DEPTH = 30.0          # m at the open edge
SURGE = 0.9               # m, peak of the surge in the edge series
TIDE_AMPLITUDE = 0.2      # m
CLOSEST_HOUR = 13         # the storm is closest to the bay then
CENTRAL_PRESSURE = 950.0  # hPa at its deepest
STORM_SPEED = 30.0        # km/h, northwards
STORM_OFFSET_KM = 8.0     # west of the bay's centre line at closest approach

REF_LAT, REF_LON = 35.7656, 139.7347       # north-west corner of the grid
LAT_SPAN, LON_SPAN = 0.26989746, 0.16500854


def shore_row(v):
    """Row of the coastline (in 250 m units from the north) at column position v
    (250 m units from the west): a bay whose head lies furthest north mid-way."""
    x = v / 60.0
    return 52 - 16 * math.cos(math.pi * (x - 0.5)) ** 2


def cell(r, k, s=None):
    """Code and elevation (m above the datum) of map row r, column k (1-based);
    s the shore row of column k when the caller has it already."""
    # Cell centre in 250 m units, so that the geometry does not depend on the grid.
    u = (r - 0.5) * 120.0 / IM
    v = (k - 0.5) * 60.0 / JM
    if s is None:
        s = shore_row(v)
    river = abs(v - 26) <= 1.5 and u > 14
    site = 10 <= u <= 13 and 42 <= v <= 46.5
    hill = (u - 8) ** 2 + (v - 12) ** 2 <= 5
    if hill:
        return 1, 620.0          # higher than 500 m above the still water: a wall
    if site:
        return 2, 7.0            # a walled site on high ground
    if u < s:
        km_inland = (s - u) * 0.25
        if river:
            return 0, round(-2.5 + 2.0 * (s - u) / (s - 14), 3)
        ground = 0.35 + 0.45 * km_inland + 0.1 * math.sin(v * 0.7) ** 2
        return 1, round(ground, 3)
    # Sea: shallow near the shore, deepening to SEA_DEPTH at the open edge.
    f = (u - s) / (120.0 - s)
    return 0, round(-(1.0 + (SEA_DEPTH - 1.0) * f ** 1.3), 3)


def write_card():
    with open("card.dat", "w") as f:
        f.write("DT(s) DX(m) DY(m)\n")
        f.write(f"{DT} {DX} {DY}\n")
        f.write("IREG (mode, echoed only)\n1\n")
        f.write("HWAVE TWAVE TIDE(m)\n")
        f.write(f"0.0 0.0 {TIDE}\n")
        f.write("KMAX(replaced by the run length) IM JM\n")
        f.write(f"0 {IM} {JM}\n")
        f.write("KDEF1 KDEF2 (bed-change window; none here)\n0 -1\n")
        f.write("KOUT (steps between snapshots)\n")
        f.write(f"{KOUT}\n")
        f.write("unused\n0\n")


def write_map_and_depth():
    with open("map.dat", "w") as m, open("depth.txt", "w") as d:
        d.write("elevation (m above datum) per row, north to south; first value unused\n")
        # The coastline depends on the column only.
        shores = [shore_row((k - 0.5) * 60.0 / JM) for k in range(1, JM + 1)]
        for r in range(1, IM + 1):
            codes, values = [], []
            for k in range(1, JM + 1):
                c, z = cell(r, k, shores[k - 1])
                codes.append(str(c))
                values.append(f"{z:.3f}")
            # A row of more than 800 codes continues on the next line.
            for start in range(0, JM, 800):
                m.write("".join(codes[start:start + 800]) + "\n")
            d.write("0 " + " ".join(values) + "\n")


def write_track():
    lat_per_km = LAT_SPAN / (IM * DX / 1000.0)
    lon_per_km = LON_SPAN / (JM * DY / 1000.0)
    centre_lat = REF_LAT - LAT_SPAN * 0.4
    centre_lon = REF_LON + LON_SPAN * 0.5 - STORM_OFFSET_KM * lon_per_km
    with open("TyphoonTrack.dat", "w") as f:
        f.write("track interval (minutes)\n60\n")
        f.write("time(min) latitude longitude pressure(hPa) unused\n")
        for h in range(0, HOURS + 2):
            km_north = (h - CLOSEST_HOUR) * STORM_SPEED
            lat = centre_lat + km_north * lat_per_km
            lon = centre_lon + 0.15 * km_north * lon_per_km  # a slight turn to the north-east
            pc = CENTRAL_PRESSURE + 0.012 * (h - CLOSEST_HOUR) ** 2 * 10 / 4
            f.write(f"{h * 60} {lat:.5f} {lon:.5f} {min(pc, 990.0):.1f} 0\n")


def write_series():
    with open("e_mon.out", "w") as f:
        for n in range(0, HOURS * 4 + 1):
            t = n * 15.0
            h = t / 60.0
            tide = TIDE_AMPLITUDE * math.sin(2 * math.pi * (h - 3.0) / 12.42)
            surge = SURGE * math.exp(-((h - CLOSEST_HOUR - 0.5) / 3.5) ** 2)
            f.write(f"{t:.1f} {TIDE + tide + surge:.3f}\n")


def stable_dt(dx, dy, h_max):
    """A time step with Courant number at most COURANT at the deepest sea, no
    longer than DT, rounded down to two significant digits."""
    dt = min(DT, COURANT * min(dx, dy) / math.sqrt(9.8 * h_max))
    digits = 1 - math.floor(math.log10(dt))
    return math.floor(dt * 10 ** digits) / 10 ** digits


def main():
    global IM, JM, DX, DY, DT, HOURS, KOUT, CENTRAL_PRESSURE, SURGE, CLOSEST_HOUR
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--im", type=int, default=IM, help="rows (north to south)")
    ap.add_argument("--jm", type=int, default=JM, help="columns (west to east)")
    ap.add_argument("--dt", type=float, default=None,
                    help="time step, s (default: 6 s, or less on a fine grid so that the "
                         "Courant number stays at 0.5)")
    ap.add_argument("--hours", type=int, default=HOURS, help="run length, hours")
    ap.add_argument("--kout", type=int, default=None, help="steps between snapshots (default: one an hour)")
    ap.add_argument("--pressure", type=float, default=CENTRAL_PRESSURE, help="deepest central pressure, hPa")
    ap.add_argument("--surge", type=float, default=SURGE, help="peak surge of the edge series, m")
    ap.add_argument("--closest-hour", type=int, default=CLOSEST_HOUR, help="hour of the storm's closest approach")
    ap.add_argument("--out", default=".", help="directory to write the case into")
    a = ap.parse_args()
    # The extent stays 30 km by 15 km: a coarser grid has larger cells.
    scale = 120 / a.im
    IM, JM, DX, DY = a.im, a.jm, 250.0 * scale, 250.0 * 60 / a.jm
    HOURS, CENTRAL_PRESSURE, SURGE, CLOSEST_HOUR = a.hours, a.pressure, a.surge, a.closest_hour
    h_max = SEA_DEPTH + TIDE
    DT = a.dt if a.dt else stable_dt(DX, DY, h_max)
    courant = math.sqrt(9.8 * h_max) * DT / min(DX, DY)
    if courant > 1:
        print(f"make_case.py: warning: DT {DT} s gives a Courant number of {courant:.2f} at the deepest sea "
              f"({h_max:g} m): the run will blow up; at most {min(DX, DY) / math.sqrt(9.8 * h_max):.3g} s is stable",
              file=sys.stderr)
    KOUT = a.kout if a.kout else int(round(3600 / DT))
    os.makedirs(os.path.join(a.out, "output"), exist_ok=True)
    os.chdir(a.out)
    write_card()
    write_map_and_depth()
    write_track()
    write_series()


if __name__ == "__main__":
    main()
