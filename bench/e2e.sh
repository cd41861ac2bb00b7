#!/usr/bin/env bash
# The viewer end to end, as a user runs it: bookwatch-tui on a pseudo-terminal,
# fed on loopback by the bench's relay, beside an anchor client measured in the
# same run. Three sets of scenarios: the simulator's own size churn plus timed
# markers at 0, 2 000, 50 000 and as many depth messages a second as the viewer
# reads (200x60); the simulator's market at --rate 2000 on both endpoints with
# the chart and LULD on (200x60 and 80x24); and an idle viewer. Prints one
# table per scenario; the README's Performance section explains the figures.
#
#   bench/e2e.sh [VIEWER] [OPTIONS...]
#
# VIEWER is the bookwatch-tui binary to measure (default: the one in the
# build folder), so an older build can be measured for before/after figures;
# the relay and the anchor stay the same. OPTIONS go to e2e_bench:
# --symbol SYMBOL (ABAT), --settle SECONDS (3), --window SECONDS (10),
# --scenarios churn,market,idle (all three), --seed S (1) and --rate R (2000)
# of the market, --viewer-cpus LIST and --anchor-cpus LIST (as taskset takes
# them) to pin the viewer and the anchor to CPUs of their own.
# BUILD_DIR (default build/release) must be configured with
# -DBOOKWATCH_BUILD_BENCHMARKS=ON; the bench's own programs are built there
# when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}

viewer=$build/src/apps/bookwatch-tui/bookwatch-tui
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  viewer=$1
  shift
fi
[ -x "$viewer" ] || { echo "e2e: no viewer at $viewer" >&2; exit 1; }
viewer=$(realpath "$viewer")

bench=$build/bench
programs=("$bench/e2e_bench" "$bench/e2e_anchor" "$bench/libe2e_count_preload.so")
for program in "${programs[@]}"; do
  if [ ! -e "$program" ]; then
    if [ ! -f "$build/CMakeCache.txt" ]; then
      echo "e2e: configure $build first:" >&2
      echo "  cmake -S $root -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBOOKWATCH_BUILD_BENCHMARKS=ON" >&2
      exit 1
    fi
    cmake --build "$build" --target e2e_bench e2e_anchor e2e_count_preload
    break
  fi
done

exec "$bench/e2e_bench" --viewer "$viewer" --anchor "$bench/e2e_anchor" \
  --preload "$bench/libe2e_count_preload.so" "$@"
