#!/usr/bin/env bash
# The example coast from its raster, best track and tide to the maps:
#   examples/coast/run.sh BIN_DIR RUN_DIR [TRACK STORM...]
# BIN_DIR holds surgecast-case, surgecast and surgecast-map; RUN_DIR must not
# exist yet (or be a case surgecast-case wrote). The track defaults to the
# RSMC Tokyo excerpt; any of the four excerpts may be given with its storm
# selection, e.g. "hurdat2.txt --storm WP192024".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$1" && pwd)
run=$2
shift 2
track=("$@")
[ ${#track[@]} -gt 0 ] || track=(rsmc.txt --storm 2419)
track[0]=$here/${track[0]}

# The case (its report on standard output, and in RUN_DIR/case-build.txt): a
# 60 x 40 grid of 250 m cells, 24 hours of typhoon ORIBE.
"$bin/surgecast-case" "$run" \
  --centre 33.70,135.30 --cell 250 --size 60x40 \
  --elevation "$here/dem.asc" --closed "$here/breakwater.geojson" \
  --track "${track[@]}" --start 2024-09-15T12:00 --hours 24 \
  --edge-tide "$here/tide.txt"

# The run, placed: its GeoTIFFs and NetCDF file on the storm's calendar time
# (place.txt holds the start); its warnings (the hollow behind the dune, the
# breakwater) in warnings.txt.
cd "$run"
"$bin/surgecast" --place place.txt --rasters rasters > transcript.txt 2> warnings.txt ||
  { cat warnings.txt >&2; exit 1; }

# The maps in RUN_DIR/output, and the summary on standard output.
"$bin/surgecast-map" depth . > /dev/null
"$bin/surgecast-map" arrival . --depth 0.5 > /dev/null
"$bin/surgecast-map" level . --snapshot most-flooded > /dev/null
"$bin/surgecast-map" summary .
