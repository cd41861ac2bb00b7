#!/usr/bin/env bash
# What one large relay message costs the viewer in memory. Runs the real viewer
# (a Release or RelWithDebInfo build) in tmux against bench/message_server.py
# on loopback; after the subscribe the server pauses, sends one message, then a
# Status message as a marker. The viewer's VmRSS and VmHWM come from
# /proc/<pid>/status before the message and once it has been handled.
#   bench/message_memory.sh [BUILD_DIR]     (default build/release)
# BUILD_DIR must hold src/apps/bookwatch-tui/bookwatch-tui; python3 runs the
# server.
#
# Cases:
#   empty-15MiB   a 15 MiB snapshot of 7.9 million empty entries (bare zeros)
#   rows-100k     a snapshot of 100 000 full rows (positions 0..49999 a side)
#   empty-2MiB    a snapshot of bare zeros of exactly 2 MiB, the largest message
#                 the viewer accepts (the worst case per byte)
#   rows-500      an everyday snapshot: 500 full rows, about 35 kB
# "accepted" means the marker after the message was logged, "refused" that the
# message ended the connection ("L2 WS error").
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
tui=$build/src/apps/bookwatch-tui/bookwatch-tui
[ -x "$tui" ] || { echo "message_memory: no $tui (build it first)" >&2; exit 1; }

work=$(mktemp -d)
# tmux's socket in the work folder, so nothing is left behind.
socket=$work/tmux
server_pid=
cleanup() {
  tmux -S "$socket" kill-server 2>/dev/null || true
  [ -n "$server_pid" ] && { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

MIB=$((1024 * 1024))
HEAD='{"type":"snapshot","bids":['
TAIL=']}'

# A snapshot of bare zeros, exactly $1 bytes long.
zeros_message() {
  local size=$1 room count
  room=$((size - ${#HEAD} - ${#TAIL}))
  count=$(((room + 1) / 2))
  {
    printf '%s' "$HEAD"
    awk -v count="$count" 'BEGIN { printf "0"; for (i = 1; i < count; i++) printf ",0" }'
    # An even room leaves one byte: a blank.
    [ $((count * 2 - 1)) -lt "$room" ] && printf ' '
    printf '%s' "$TAIL"
  }
}

# A snapshot of $1 full rows, half bids, half asks.
rows_message() {
  local rows=$1
  awk -v rows="$rows" 'BEGIN {
    half = int(rows / 2)
    printf "{\"type\":\"snapshot\",\"bids\":["
    for (i = 0; i < half; i++)
      printf "%s{\"position\":%d,\"side\":\"bid\",\"price\":%.2f,\"size\":%d,\"exchange\":\"ARCA\"}",
             (i ? "," : ""), i, 100 - i * 0.01, 100 + i % 900
    printf "],\"asks\":["
    for (i = 0; i < rows - half; i++)
      printf "%s{\"position\":%d,\"side\":\"ask\",\"price\":%.2f,\"size\":%d,\"exchange\":\"NSDQ\"}",
             (i ? "," : ""), i, 100.01 + i * 0.01, 100 + i % 900
    printf "]}"
  }'
}

status_kb() {  # field of /proc/$1/status, in kB
  awk -v field="$2:" '$1 == field { print $2 }' "/proc/$1/status"
}

mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1000 }'; }

# Polls until the file $1 has a line containing $2; false after $3 seconds.
wait_for_line() {
  local deadline=$((SECONDS + $3))
  while ! grep -qF -- "$2" "$1" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

MARKER='{"type":"Status","bench":"message handled"}'

run_case() {
  local name=$1 message=$work/$1.message log=$work/$1.log
  case $name in
    empty-15MiB) zeros_message $((15 * MIB)) >"$message" ;;
    rows-100k) rows_message 100000 >"$message" ;;
    empty-2MiB) zeros_message $((2 * MIB)) >"$message" ;;
    rows-500) rows_message 500 >"$message" ;;
  esac

  python3 bench/message_server.py "$message" "$MARKER" >"$work/server.log" 2>&1 &
  server_pid=$!
  wait_for_line "$work/server.log" "listening " 10 || { cat "$work/server.log" >&2; exit 1; }
  local address
  address=$(sed -n 's/^listening //p' "$work/server.log" | head -n 1)

  tmux -S "$socket" new-session -d -x 120 -y 40 \
    "exec env HOME=$work TERM=xterm-256color LANG=C.UTF-8 $tui ABAT \
       --remote ws://$address/api/ws/l2 --luld-ws-url ws://$address/api/ws/luld \
       --log-file $log --log-level debug"
  local pid
  pid=$(tmux -S "$socket" display-message -p '#{pane_pid}')
  wait_for_line "$log" "L2 WS connected" 20 || { echo "message_memory: $name: no connection" >&2; exit 1; }
  local rss_before
  rss_before=$(status_kb "$pid" VmRSS)

  local outcome=timeout
  local deadline=$((SECONDS + 300))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if grep -qF -- "L2 WS status message: $MARKER" "$log"; then outcome=accepted; break; fi
    if grep -qF -- "L2 WS error" "$log"; then outcome=refused; break; fi
    sleep 0.1
  done
  # Let the consumers drain the channel and the process settle.
  sleep 3
  local peak rss_after
  peak=$(status_kb "$pid" VmHWM)
  rss_after=$(status_kb "$pid" VmRSS)
  printf '%-12s %10d  %-8s  %8s  %8s  %8s\n' "$name" "$(stat -c %s "$message")" "$outcome" \
    "$(mb "$rss_before")" "$(mb "$peak")" "$(mb "$rss_after")"

  tmux -S "$socket" kill-server 2>/dev/null || true
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

printf '%-12s %10s  %-8s  %8s  %8s  %8s\n' case bytes outcome "RSS MB" "peak MB" "after MB"
for name in empty-15MiB rows-100k empty-2MiB rows-500; do
  run_case "$name"
done
