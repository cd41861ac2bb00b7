#!/usr/bin/env bash
# The demo: installs what is missing, builds, starts the bundled market
# simulator on loopback, and runs the viewer against it until you quit.
#   scripts/run.sh [SYMBOL] [OPTIONS...]   (SYMBOL defaults to ABAT)
# The options go to bookwatch-tui. The simulator stops when the viewer ends.
# With --remote, --luld-ws-url or --replay (or --help, --version) the viewer
# runs with your options alone and no simulator is started.
# BUILD_DIR names the build folder (build/release by default);
# CMAKE_BUILD_PARALLEL_LEVEL the number of build jobs (every core by default).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
source scripts/jobs.sh

build=${BUILD_DIR:-build/release}
targets=(bookwatch-tui bookwatch-sim)
tui=$build/src/apps/bookwatch-tui/bookwatch-tui
sim=$build/src/apps/bookwatch-sim/bookwatch-sim

if [ ! -x "$tui" ] || [ ! -x "$sim" ]; then
  echo "run: building bookwatch-tui and bookwatch-sim (Release) in $build" >&2
  echo "run: about 5 minutes on 2 cores the first time" >&2
fi

# Configured once; after that ninja runs cmake again by itself when a
# CMakeLists.txt changes. Its chatter is kept for when it fails.
if [ ! -f "$build/build.ninja" ]; then
  configure_log=$(mktemp)
  if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBOOKWATCH_BUILD_TESTS=OFF >"$configure_log" 2>&1; then
    cat "$configure_log" >&2
    rm -f "$configure_log"
    echo "run: cmake could not configure $build" >&2
    exit 1
  fi
  rm -f "$configure_log"
fi

# A dry run tells whether there is anything to build, so that a run with
# nothing to do says nothing; otherwise ninja shows its progress and errors.
plan=$(ninja -C "$build" -n "${targets[@]}" 2>&1 || true)
if [[ $plan != *"ninja: no work to do."* ]]; then
  if [ -x "$tui" ] && [ -x "$sim" ]; then
    echo "run: rebuilding bookwatch-tui and bookwatch-sim (Release) in $build" >&2
  fi
  build_status=0
  cmake --build "$build" -j "$jobs" --target "${targets[@]}" || build_status=$?
  if [ "$build_status" -ne 0 ]; then
    echo "run: the build failed (above)" >&2
    exit "$build_status"
  fi
fi

# Which of the viewer's options the user gave: one naming a feed server or a
# recording, or asking only for the help or the version, means no simulator;
# a word that is neither an option nor an option's value is the symbol.
takes_value() {
  case $1 in
    --host | --port | --client-id | --ibkr-rows | --depth | --luld-ws-url | --remote | \
      --api-key | --log-level | --log-file | --record | --replay) return 0 ;;
  esac
  return 1
}
simulator=true
has_symbol=false
replay=false
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  arg=${args[i]}
  case $arg in
    --) [ $((i + 1)) -lt ${#args[@]} ] && has_symbol=true; break ;;
    --remote | --remote=* | --luld-ws-url | --luld-ws-url=*) simulator=false ;;
    --replay | --replay=*) simulator=false replay=true ;;
    -h | --help | --version) simulator=false ;;
  esac
  case $arg in
    --*=*) ;;
    --*) if takes_value "$arg"; then i=$((i + 1)); fi ;;
    -*) ;;
    *) has_symbol=true ;;
  esac
done
if ! $has_symbol && ! $replay; then
  set -- ABAT "$@"
fi

if ! $simulator; then
  exec "$tui" "$@"
fi

# Any free port, so a service already on 30083 is left alone; the
# simulator's first line says which one it took.
sim_log=$build/bookwatch-sim.log
"$sim" --port 0 >"$sim_log" 2>&1 &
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
"$tui" "$@" --remote "ws://$address/api/ws/l2" --luld-ws-url "ws://$address/api/ws/luld" ||
  status=$?
exit "$status"
