#!/usr/bin/env bash
# The commit a build names is the one its source is at when it is built, not
# when its directory was configured: in a clone of this repository, builds
# surgecast alone, checks that --version names the clone's commit, commits
# in the clone and builds again in the same directory, and checks that the
# new commit is named, by --version and by the run record of a run.
#
#   tests/build_commit.sh
#
# JOBS (default 4) sets the build's parallel jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "build_commit.sh: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

git clone -q "$root" "$work/src"
build() {
  MAKEFLAGS= cmake --build "$work/build" -j "${JOBS:-4}" --target surgecast > "$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; fail "building failed"; }
}
cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
  -DSURGECAST_TESTS=OFF -DSURGECAST_GIS=OFF -DSURGECAST_MAPS=OFF > "$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "configuring failed"; }
build
named() { "$work/build/surgecast" --version | sed -n 's/.*(commit \([0-9a-f]*\)).*/\1/p'; }
first=$(git -C "$work/src" rev-parse HEAD)
[ "$(named)" = "$first" ] || fail "--version names $(named), the source is at $first"

git -C "$work/src" -c user.name=build -c user.email=build@localhost commit -q --allow-empty -m "a later commit"
second=$(git -C "$work/src" rev-parse HEAD)
build
[ "$(named)" = "$second" ] || fail "after a commit, --version names $(named), the source is at $second"
mkdir -p "$work/bay/output"
cp "$root"/examples/bay/{card.dat,map.dat,depth.txt,TyphoonTrack.dat,e_mon.out} "$work/bay/"
(cd "$work/bay" && "$work/build/surgecast" > /dev/null) || fail "the run of the example bay failed"
recorded=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["commit"])' "$work/bay/output/run.json")
[ "$recorded" = "$second" ] || fail "the run record names $recorded, the build's source is at $second"

echo "build commit: a build after a new commit names it, in --version and in the run record"
