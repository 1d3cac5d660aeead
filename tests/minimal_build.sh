#!/usr/bin/env bash
# The simulator alone: configures a build without the tests, the results
# module and the map tool (-DSURGECAST_TESTS=OFF -DSURGECAST_GIS=OFF
# -DSURGECAST_MAPS=OFF), builds surgecast, checks that neither its
# configuration nor the program touches GoogleTest, GDAL, PROJ, NetCDF,
# cairo, fontconfig or libpng, runs the example bay with it and with the full
# build's program, and compares every file the two runs write byte for byte.
#
#   tests/minimal_build.sh FULL_SURGECAST [MINIMAL_BUILD_DIR]
#
# JOBS (default 4) sets the build's parallel jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
full=$(realpath "${1:?usage: minimal_build.sh FULL_SURGECAST [MINIMAL_BUILD_DIR]}")
bdir=$(realpath -m "${2:-$root/build-minimal}")
fail() { echo "minimal_build.sh: $*" >&2; exit 1; }

mkdir -p "$bdir"
cmake -S "$root" -B "$bdir" -DCMAKE_BUILD_TYPE=Release \
  -DSURGECAST_TESTS=OFF -DSURGECAST_GIS=OFF -DSURGECAST_MAPS=OFF > "$bdir/configure.log" 2>&1 ||
  { cat "$bdir/configure.log" >&2; fail "configuring failed"; }
MAKEFLAGS= cmake --build "$bdir" -j "${JOBS:-4}" --target surgecast surgecast-ensemble > "$bdir/build.log" 2>&1 ||
  { cat "$bdir/build.log" >&2; fail "building failed"; }
exe=$bdir/surgecast

# Not looked for when configuring, not linked.
libs='gtest|gdal|proj|netcdf|png|cairo|fontconfig'
if grep -iE "^($libs)[a-z_]*(_DIR|_FOUND|_INCLUDE_DIR|_LIBRARY)[:=]" "$bdir/CMakeCache.txt"; then
  fail "the configuration looked for a library the simulator alone does without (above)"
fi
for e in "$exe" "$bdir/surgecast-ensemble"; do
  if ldd "$e" | grep -iE "lib($libs)"; then
    fail "$e links a library the simulator alone does without (above)"
  fi
done
[ ! -e "$bdir/surgecast-results.so" ] || fail "the results module was built"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run_bay() {  # run_bay PROGRAM DIR
  mkdir -p "$2/output"
  cp "$root"/examples/bay/{card.dat,map.dat,depth.txt,TyphoonTrack.dat,e_mon.out} "$2/"
  (cd "$2" && "$1" > transcript.txt) || fail "$1 failed on the example bay"
}
run_bay "$full" "$work/full"
run_bay "$exe" "$work/minimal"

# Every file of the two runs; the run record apart from its clock times and
# the commit (each build's source as it was when it was built).
(cd "$work/full" && find . -type f | sort) > "$work/full.list"
(cd "$work/minimal" && find . -type f | sort) > "$work/minimal.list"
cmp -s "$work/full.list" "$work/minimal.list" ||
  { diff "$work/full.list" "$work/minimal.list" >&2; fail "the two runs wrote different files"; }
n=0
while read -r f; do
  if [ "$f" = ./output/run.json ]; then
    python3 - "$work/full/$f" "$work/minimal/$f" <<'EOF' || fail "output/run.json differs beyond its clock times, commit and name"
import json, sys
a, b = (json.load(open(p)) for p in sys.argv[1:])
for r in (a, b):
    r.pop("started"), r.pop("ended"), r.pop("commit"), r.pop("run", None)  # the run's random name
sys.exit(a != b)
EOF
  else
    cmp "$work/full/$f" "$work/minimal/$f" >&2 || fail "$f differs between the full and the minimal build"
  fi
  n=$((n + 1))
done < "$work/full.list"

# An option of the results module: one line on stderr, a non-zero status.
mkdir "$work/gis"
cp "$root"/examples/bay/{card.dat,map.dat,depth.txt,TyphoonTrack.dat,e_mon.out} "$work/gis/"
mkdir "$work/gis/output"
status=0
(cd "$work/gis" && "$exe" --rasters rasters > /dev/null 2> stderr.txt) || status=$?
[ "$status" -ne 0 ] || fail "--rasters without the results module did not fail"
[ "$(wc -l < "$work/gis/stderr.txt")" -eq 1 ] && grep -q -- "--rasters needs the results module" "$work/gis/stderr.txt" ||
  { cat "$work/gis/stderr.txt" >&2; fail "--rasters without the results module: expected one line naming it"; }
[ -z "$(ls -A "$work/gis/output")" ] || fail "--rasters without the results module wrote into output/"

# The same for the ensemble's rasters, before anything is written.
mkdir -p "$work/study"
echo a > "$work/study/members.list"
status=0
(cd "$work" && "$bdir/surgecast-ensemble" summarize study --rasters rasters > /dev/null 2> ens-stderr.txt) || status=$?
[ "$status" -ne 0 ] || fail "summarize --rasters without the results module did not fail"
[ "$(wc -l < "$work/ens-stderr.txt")" -eq 1 ] && grep -q -- "--rasters needs the results module" "$work/ens-stderr.txt" ||
  { cat "$work/ens-stderr.txt" >&2; fail "summarize --rasters without the results module: expected one line naming it"; }
[ ! -e "$work/rasters" ] && [ ! -e "$work/study/summary" ] || fail "summarize --rasters without the results module wrote"

echo "minimal build: surgecast without GoogleTest, GDAL, PROJ, NetCDF, cairo and libpng; the example bay's $n files identical to the full build's"
