#!/usr/bin/env bash
# How many jobs scripts/test.sh, package.sh and run.sh give every parallel
# step: CMAKE_BUILD_PARALLEL_LEVEL when it is set, every core otherwise. Each
# script runs from a copy of scripts/ in which the tools it calls (cmake,
# ctest, ninja, clang-tidy, nproc, the dependency installer, the fuzzers...)
# are stand-ins that log how they were called; nothing is built.
#
#   scripts_jobs_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
repo=$scratch/repo
bin=$scratch/bin
calls=$scratch/calls.log
mkdir -p "$repo/scripts" "$bin"
for script in test.sh package.sh run.sh lint.sh jobs.sh; do
  [ -f "$source_dir/scripts/$script" ] && cp "$source_dir/scripts/$script" "$repo/scripts/"
done

stub() {  # name body
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$1"
  chmod +x "$1"
}
stub "$repo/scripts/install-deps.sh" 'exit 0'
stub "$repo/scripts/fuzz.sh" "echo \"fuzz.sh FUZZ_JOBS=\${FUZZ_JOBS:-}\" >>$calls"
# cmake, when configuring, leaves what package.sh checks for.
stub "$bin/cmake" "echo \"cmake \$*\" >>$calls
if [ \"\$1\" = -S ]; then
  mkdir -p \"\$4\" && echo BOOKWATCH_HELP2MAN:FILEPATH=/usr/bin/help2man >\"\$4/CMakeCache.txt\"
fi"
for tool in ctest run-clang-tidy-14; do
  stub "$bin/$tool" "echo \"$tool \$*\" >>$calls"
done
for tool in ninja clang-format-14 git dpkg-buildflags; do
  stub "$bin/$tool" 'exit 0'
done
stub "$bin/nproc" 'echo 7'

failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# Runs the script with CMAKE_BUILD_PARALLEL_LEVEL (unset when "-") and checks
# that each parallel step it started was given `expected` jobs.
check() {  # script arguments level expected steps...
  local script=$1 arguments=$2 level=$3 expected=$4
  shift 4
  : >"$calls"
  local env=(env -u CMAKE_BUILD_PARALLEL_LEVEL -u FUZZ_JOBS PATH="$bin:$PATH")
  [ "$level" = - ] || env+=(CMAKE_BUILD_PARALLEL_LEVEL="$level")
  # The stand-ins build nothing, so a script may stop at a later step.
  # shellcheck disable=SC2086
  "${env[@]}" bash "$repo/scripts/$script" $arguments >/dev/null 2>&1 || true
  for step in "$@"; do
    if ! grep -q -- "^$step" "$calls"; then
      fail "$script (CMAKE_BUILD_PARALLEL_LEVEL=$level): no call of '$step'; calls: $(cat "$calls")"
    fi
  done
  local given
  given=$(grep -o -e ' -j [^ ]*' -e 'FUZZ_JOBS=.*' "$calls" | sed 's/^ -j //; s/^FUZZ_JOBS=//' |
    sort -u | tr '\n' ' ' || true)
  if [ "$given" != "$expected " ]; then
    fail "$script (CMAKE_BUILD_PARALLEL_LEVEL=$level): jobs given: '$given', expected '$expected'"
  fi
}

test_steps=("cmake --build build/asan" "ctest --test-dir build/asan" "run-clang-tidy-14"
  "cmake --build build/tsan" "ctest --test-dir build/tsan" "fuzz.sh")
for level in 3 -; do
  expected=$([ "$level" = - ] && echo 7 || echo "$level")
  check test.sh "" "$level" "$expected" "${test_steps[@]}"
  check package.sh "" "$level" "$expected" "cmake --build build/package"
  check run.sh "--help" "$level" "$expected" "cmake --build build/release"
done

# A level that is not a number of jobs stops the script before it builds.
for script in test.sh package.sh run.sh; do
  : >"$calls"
  status=0
  err=$(env PATH="$bin:$PATH" CMAKE_BUILD_PARALLEL_LEVEL=lots bash "$repo/scripts/$script" \
    2>&1 >/dev/null) || status=$?
  [ "$status" -eq 2 ] || fail "$script with CMAKE_BUILD_PARALLEL_LEVEL=lots: status $status"
  [[ $err == *"CMAKE_BUILD_PARALLEL_LEVEL must be a number of jobs, not 'lots'"* ]] ||
    fail "$script with CMAKE_BUILD_PARALLEL_LEVEL=lots said: $err"
  ! grep -q -- "--build" "$calls" || fail "$script with CMAKE_BUILD_PARALLEL_LEVEL=lots built"
done

exit "$failed"
