#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ in build/fuzz (clang++-14, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each one: first
# on its regression inputs and seed corpus, then fuzzing for SECONDS (60 by
# default) from a working corpus kept in build/fuzz. Prints one line per
# target; exits non-zero when any target crashes or breaks a property, and
# says where the input that did it is.
#
#   scripts/fuzz.sh [SECONDS]
#   FUZZ_JOBS=1 scripts/fuzz.sh 600     # build and fuzz with one job
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS]" >&2
  exit 2
fi
scripts/install-deps.sh

build=build/fuzz
jobs=${FUZZ_JOBS:-2}

mkdir -p "$build/logs"
# -O1 keeps the runs quick and assert() on; -g1 (line tables) is what the
# reports' stack traces need.
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DBOOKWATCH_SANITIZE=fuzzer-no-link,address,undefined \
  -DBOOKWATCH_BUILD_TESTS=OFF -DBOOKWATCH_BUILD_BENCHMARKS=OFF -DBOOKWATCH_BUILD_FUZZERS=ON \
  >"$build/logs/configure.log" 2>&1 || { cat "$build/logs/configure.log" >&2; exit 1; }
echo "fuzz: building in $build"
if ! cmake --build "$build" -j "$jobs" --target fuzzers >"$build/logs/build.log" 2>&1; then
  grep -E -B2 -A8 "error|FAILED" "$build/logs/build.log" | head -80 >&2
  echo "fuzz: build failed; the whole output is in $build/logs/build.log" >&2
  exit 1
fi

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# name, longest input, dictionary
targets=(
  "relay_decoder 4096 json.dict"
  "luld_decoder 1024 json.dict"
  "settings_loader 1024 json.dict"
  "ws_url 512 url.dict"
  "key_decoder 256 keys.dict"
  "text_sanitiser 512 text.dict"
  "log_filter 512 log_filter.dict"
  "book_screen 16384 json.dict"
  "recording_lines 4096 json.dict"
)
common_options=(-rss_limit_mb=2048 -timeout=10)

# The report of a failed run: from the first line that says what went wrong.
show_failure() {  # log
  awk '/property broken|ERROR: |runtime error|Assertion|deadly signal|Running: /{p=1} p' "$1" |
    grep -v '^Running: \|^Executed ' | head -60 >&2 || true
}

# Runs one target: its stored inputs, then fuzzing. Prints its line; false
# when it failed.
fuzz_one() {  # name max_len dict
  local name=$1 max_len=$2 dict=$3
  local exe=$build/fuzz/${name}_fuzzer
  if [ ! -x "$exe" ]; then
    printf 'fuzz: %-16s not built (see fuzz/CMakeLists.txt)\n' "$name"
    return 0
  fi
  local log=$build/logs/$name.log crashes=$build/crashes/$name work=$build/corpus/$name
  mkdir -p "$crashes" "$work"

  # Every regression input and seed once, each on its own.
  local inputs
  mapfile -t inputs < <(find "fuzz/regressions/$name" "fuzz/corpus/$name" -type f \
                          ! -name 'README*' 2>/dev/null | sort)
  if [ ${#inputs[@]} -gt 0 ] &&
     ! "$exe" "${common_options[@]}" "${inputs[@]}" >"$log" 2>&1; then
    local culprit
    culprit=$(sed -n 's/^Running: //p' "$log" | tail -1)
    printf 'fuzz: %-16s FAILED on a stored input: %s\n' "$name" "$culprit"
    show_failure "$log"
    return 1
  fi

  if "$exe" "${common_options[@]}" -max_total_time="$seconds" -max_len="$max_len" \
       -dict="fuzz/$dict" -artifact_prefix="$crashes/" -print_final_stats=1 \
       "$work" "fuzz/corpus/$name" >"$log" 2>&1; then
    local runs status coverage corpus
    runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -1)
    status=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    coverage=$(sed -n 's/.* cov: \([0-9]*\) .*/\1/p' <<<"$status")
    corpus=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$status")
    printf 'fuzz: %-16s ok: %s stored inputs, %s runs in %s s, coverage %s, corpus %s\n' \
      "$name" "${#inputs[@]}" "${runs:-?}" "$seconds" "${coverage:-?}" "${corpus:-?}"
  else
    local artifact
    artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
    printf 'fuzz: %-16s FAILED: input %s (log %s)\n' "$name" "${artifact:-not written}" "$log"
    show_failure "$log"
    return 1
  fi
}

# $jobs targets at a time (each fuzzes on one core); their lines are printed
# in the order of the list once all have run.
mkdir -p "$build/results"
running=0
for entry in "${targets[@]}"; do
  read -r name max_len dict <<<"$entry"
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  { if fuzz_one "$name" "$max_len" "$dict" >"$build/results/$name" 2>&1; then
      echo 0; else echo 1; fi >"$build/results/$name.status"; } &
  running=$((running + 1))
done
wait
failed=0
for entry in "${targets[@]}"; do
  read -r name _ <<<"$entry"
  cat "$build/results/$name"
  [ "$(cat "$build/results/$name.status")" = 0 ] || failed=1
done

if [ "$failed" -ne 0 ]; then
  echo "fuzz: failures above; fuzz/regressions/README.md says how a crash input becomes a regression case" >&2
fi
exit "$failed"
