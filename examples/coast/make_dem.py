#!/usr/bin/env python3
"""Writes dem.asc, the made-up elevation of the example coast: an ESRI ASCII
grid in longitude and latitude (WGS 84), metres above mean sea level, rows
from north to south, as GDAL reads it.

The coast faces south. From the shore the shelf deepens 2.5 m a kilometre to
-30 m; a bay 3.5 km wide cuts 4.5 km into the land in the middle. West of the
bay a dune (+4 m) lines the shore with a hollow (-0.6 m) behind it; east of
it a coastal plain rises from +0.4 m by 0.25 m a kilometre; the hills begin
5 km inland and reach 60 m.

    python3 make_dem.py > dem.asc
"""
import math

LAT0, LON0 = 33.70, 135.30                       # the middle of the grid
SOUTH, WEST, NROWS, NCOLS, STEP = 33.62, 135.24, 80, 60, 0.002
KM_LAT = 110.9                                   # km per degree of latitude here
KM_LON = 111.32 * math.cos(math.radians(LAT0))  # and of longitude


def shore(x):
    """The shoreline's northing (km) at easting x (km): a bay from -1.5 to 2."""
    if -1.5 < x < 2.0:
        return -1.0 + 4.5 * math.sin(math.pi * (x + 1.5) / 3.5) ** 0.5
    return -1.0


def elevation(x, y):
    d = y - shore(x)                             # km inland (negative: offshore)
    if d < 0:
        return max(-30.0, -1.0 + 2.5 * d)
    z = 0.4 + 0.25 * d
    if x < -2.0 and d < 0.3:
        z = 4.0                                  # the dune
    elif -4.5 < x < -2.2 and 0.4 < d < 1.6:
        z = -0.6                                 # the hollow behind it
    hills = y - 4.5 - 0.1 * x
    if hills > 0:
        z += min(60.0, 12.0 * hills * hills)
    return z


def main():
    print(f"ncols {NCOLS}\nnrows {NROWS}\nxllcorner {WEST}\nyllcorner {SOUTH}\n"
          f"cellsize {STEP}\nNODATA_value -9999")
    for r in range(NROWS):
        lat = SOUTH + (NROWS - r - 0.5) * STEP
        y = (lat - LAT0) * KM_LAT
        row = []
        for c in range(NCOLS):
            x = (WEST + (c + 0.5) * STEP - LON0) * KM_LON
            row.append(f"{elevation(x, y):.2f}")
        print(" ".join(row))


if __name__ == "__main__":
    main()
