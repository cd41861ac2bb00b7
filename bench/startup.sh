#!/usr/bin/env bash
# Start-up as a user meets it: how long after exec the viewer's first screen
# is whole. bookwatch-tui runs on a 120x40 pseudo-terminal (TERM
# xterm-256color, an empty temporary HOME) against `bookwatch-sim --seed 1`
# on loopback, RUNS times (20); each run times, from just before exec, the
# first bytes on the terminal of the first frame (a panel's corner), the book
# (a size bar), the contract line (the company's name) and the tape (the
# first trade's time, which the simulator's opening carries). Prints min,
# median and max of each, in milliseconds.
#
#   bench/startup.sh [VIEWER [SIM]]
#
# VIEWER and SIM default to the binaries of BUILD_DIR (build/release), so an
# older build can be measured for before/after figures. RUNS sets the runs;
# CPUS (0-7) the cores both programs are pinned to.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}
viewer=$(realpath "${1:-$build/src/apps/bookwatch-tui/bookwatch-tui}")
sim=$(realpath "${2:-$build/src/apps/bookwatch-sim/bookwatch-sim}")
for program in "$viewer" "$sim"; do
  [ -x "$program" ] || { echo "startup: no program at $program" >&2; exit 1; }
done

exec python3 - "$viewer" "$sim" "${RUNS:-20}" "${CPUS:-0-7}" <<'EOF'
import fcntl, os, pty, re, select, signal, statistics, struct, subprocess
import sys, tempfile, termios, time

viewer, sim, runs, cpus = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
MARKS = {"frame": re.compile("\u250c".encode()),
         "book": re.compile("\u2588".encode()),
         "contract": re.compile(b"Industries"),
         "tape": re.compile(rb"09:30:\d\d ")}
TIMEOUT = 3.0

server = subprocess.Popen(["taskset", "-c", cpus, sim, "--port", "0", "--seed", "1"],
                          stdout=subprocess.PIPE, text=True)
port = server.stdout.readline().strip().rsplit(":", 1)[1]
home = tempfile.mkdtemp(prefix="bookwatch-startup-")
env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
       "TERM": "xterm-256color", "LANG": "C.UTF-8"}
argv = ["taskset", "-c", cpus, viewer,
        "--remote", f"ws://127.0.0.1:{port}/api/ws/l2",
        "--luld-ws-url", f"ws://127.0.0.1:{port}/api/ws/luld",
        "--log-file", os.path.join(home, "bookwatch-tui.log"), "ABAT"]

def one_run():
    started = time.monotonic()
    pid, master = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
        os.execvpe(argv[0], argv, env)
    seen, screen = {}, b""
    while len(seen) < len(MARKS) and time.monotonic() - started < TIMEOUT:
        ready, _, _ = select.select([master], [], [], 0.05)
        if not ready:
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        now = time.monotonic()
        screen += chunk
        for name, mark in MARKS.items():
            if name not in seen and mark.search(screen):
                seen[name] = (now - started) * 1000
    os.kill(pid, signal.SIGTERM)
    while True:
        try:
            if not select.select([master], [], [], 1.0)[0] or not os.read(master, 65536):
                break
        except OSError:
            break
    os.waitpid(pid, 0)
    os.close(master)
    return seen

results = {name: [] for name in MARKS}
missed = 0
for _ in range(runs):
    seen = one_run()
    if len(seen) < len(MARKS):
        missed += 1
        continue
    for name, ms in seen.items():
        results[name].append(ms)
server.terminate()
server.wait()

print(f"start-up, {runs} runs, 120x40, bookwatch-sim --seed 1 on loopback (ms after exec)")
print(f"{'':10}{'min':>8}{'median':>8}{'max':>8}")
for name, values in results.items():
    if values:
        print(f"{name:10}{min(values):8.1f}{statistics.median(values):8.1f}{max(values):8.1f}")
if missed:
    print(f"{missed} run(s) did not show the whole screen within {TIMEOUT:.0f} s")
EOF
