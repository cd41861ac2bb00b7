#!/usr/bin/env bash
# The demo: installs what is missing, builds, starts the bundled market
# simulator on loopback, and runs the viewer against it until you quit.
#   scripts/run.sh [SYMBOL] [OPTIONS...]   (SYMBOL defaults to ABAT)
# The options go to bookwatch-tui. The simulator stops when the viewer ends.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBOOKWATCH_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target bookwatch-tui bookwatch-sim >/dev/null
if [ $# -eq 0 ] || [[ $1 == -* ]]; then
  set -- ABAT "$@"
fi

# Any free port, so a service already on 30083 is left alone; the
# simulator's first line says which one it took.
sim_log=build/release/bookwatch-sim.log
build/release/src/apps/bookwatch-sim/bookwatch-sim --port 0 >"$sim_log" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  address=$(sed -n 's/^listening //p' "$sim_log" | head -n 1)
  [ -n "$address" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$sim_log" >&2; exit 1; }
  sleep 0.1
done
[ -n "${address:-}" ] || { echo "run: the simulator did not start" >&2; exit 1; }

status=0
build/release/src/apps/bookwatch-tui/bookwatch-tui "$@" \
  --remote "ws://$address/api/ws/l2" --luld-ws-url "ws://$address/api/ws/luld" || status=$?
exit "$status"
