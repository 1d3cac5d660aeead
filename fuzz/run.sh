#!/usr/bin/env bash
# Runs every fuzz target for a set time: fuzz/run.sh BUILD_DIR SECONDS.
# Seeds come from the example case and from the seeds and regression inputs
# kept in tests/data/fuzz; a crash, hang, sanitizer report or escaping exception
# fails the run and leaves the input in BUILD_DIR/findings/TARGET.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
seconds=${2:-60}
status=0
for t in card map depth track series free_format table run_record member_list gauges placement; do
  corpus="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  case $t in
    card) cp "$root/examples/bay/card.dat" "$corpus/seed" ;;
    map) head -8 "$root/examples/bay/map.dat" | cut -c1-9 > "$corpus/seed" ;;
    depth) head -7 "$root/examples/bay/depth.txt" | cut -c1-60 > "$corpus/seed" ;;
    track) cp "$root/examples/bay/TyphoonTrack.dat" "$corpus/seed" ;;
    series) head -40 "$root/examples/bay/e_mon.out" > "$corpus/seed" ;;
    free_format) { printf '\x35'; cat "$root/examples/bay/card.dat"; } > "$corpus/seed" ;;
    table) { printf '\x00'; head -5 "$root/tests/data/regression/small-bay/expected/output/time.csv"; } > "$corpus/seed" ;;
    run_record | member_list | gauges | placement) ;;  # the seeds in tests/data/fuzz
  esac
  if [ -d "$root/tests/data/fuzz/$t" ]; then cp "$root/tests/data/fuzz/$t"/* "$corpus/" 2>/dev/null || true; fi
  echo "fuzz-$t: ${seconds}s"
  if ! (cd "$findings" && "$build/fuzz-$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
          -print_final_stats=1 "$corpus" > "$findings/log.txt" 2>&1); then
    echo "fuzz-$t found a problem: see $findings/log.txt"
    tail -30 "$findings/log.txt"
    status=1
  else
    grep -E "stat::number_of_executed_units|stat::new_units_added" "$findings/log.txt" | tr '\n' ' '
    echo
  fi
done
exit $status
