#!/usr/bin/env bash
# Rewrites the stored outputs of the regression case from the surgecast
# binary given (default: build/surgecast), and its README with where they
# came from: commit, compiler, libraries, machine. For an intended change of
# results only; check the new files with `make test` (which checks the
# arrival times and largest depths against the level trace of the run) and
# look at the diff before committing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
exe="$(realpath "${1:-$root/build/surgecast}")"
case_dir="$here/small-bay"
[ -x "$exe" ] || { echo "regenerate: $exe: no such program (build first)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$case_dir"/case/* "$work"/
mkdir "$work/output"
(cd "$work" && OMP_NUM_THREADS=1 "$exe" > stdout.txt)

new="$(mktemp -d "$case_dir/.expected-XXXXXX")"
mkdir "$new/output"
cp "$work"/output/*.dat "$work"/output/*.csv "$new/output/"
cp "$work/tempE.dat" "$work/stdout.txt" "$new/"
rm -rf "$case_dir/expected"
mv "$new" "$case_dir/expected"

commit="$(git -C "$root" rev-parse --short=10 HEAD)"
git -C "$root" diff --quiet HEAD -- src || commit="$commit with uncommitted changes to src/"
compiler="$(grep -m1 '^CMAKE_CXX_COMPILER:' "$(dirname "$exe")/CMakeCache.txt" 2>/dev/null | cut -d= -f2)"
compiler="$("${compiler:-c++}" --version | head -1)"
build_type="$(grep -m1 '^CMAKE_BUILD_TYPE:' "$(dirname "$exe")/CMakeCache.txt" 2>/dev/null | cut -d= -f2)"
libc="$(ldd --version | head -1)"
gomp="$(ldd "$exe" | awk '/libgomp/ {print $3}' | xargs -r readlink -f | xargs -r basename)"
cpu="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
os="$(. /etc/os-release && echo "$PRETTY_NAME")"

cat > "$case_dir/README.md" <<README
# Regression case: small bay

A 24 × 12 version of the example bay (1250 m cells, 20 s step, 24 hours) with
the typhoon passing. \`case/\` holds the inputs, \`expected/\` every file the run
writes (\`output/\`, \`tempE.dat\`) and its standard output.

- Inputs: \`python3 examples/bay/make_case.py --im 24 --jm 12 --dt 20 --out case\`
- Produced by: surgecast at commit $commit (${build_type:-Release}, $compiler, -O2 -ffp-contract=off), one thread
- Libraries: $libc (its expf, powf, atan2f, sinf and cosf; another C library may differ in the last bit); ${gomp:-libgomp}
- Machine: $(uname -m), $cpu, $os
- Written by \`make regression-data\` (tests/data/regression/regenerate.sh) on $(date -u +%Y-%m-%d)

The test \`Regression.SmallBay\` reruns the case and compares every file byte
for byte; \`Regression.TablesAgreeWithTheLevelTrace\` works the largest depths
and arrival times out again from the level trace of every land cell and checks
the stored hourly snapshots against the stored arrival times, so a rewrite
that is not what the model does fails there.
README
echo "regenerate: rewrote $case_dir/expected and its README from $exe ($commit)"
