#!/usr/bin/env bash
# Checks the sources: clang-format (.clang-format) on every C++ file, and
# clang-tidy (.clang-tidy: bugprone and performance checks) on the program's
# own sources. Fails on the first finding; prints what to change.
#   scripts/lint.sh [BUILD_DIR]   BUILD_DIR holds compile_commands.json
#                                 (default build/asan)
#   scripts/lint.sh --fix         formats every file in place instead
# CMAKE_BUILD_PARALLEL_LEVEL (default: every core) is clang-tidy's number of jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/jobs.sh

mapfile -t cxx_files < <(git ls-files '*.cpp' '*.hpp')

if [ "${1:-}" = "--fix" ]; then
  clang-format-14 -i "${cxx_files[@]}"
  exit 0
fi
build=${1:-build/asan}

echo "lint: clang-format on ${#cxx_files[@]} files"
clang-format-14 --dry-run --Werror "${cxx_files[@]}"

echo "lint: clang-tidy on $(git ls-files 'src/*.cpp' | wc -l) files of src/"
# Every source of src/ is in the build's compilation database; the argument
# is a regular expression on its paths. Exits non-zero on any finding.
log=$build/clang-tidy.log
if ! run-clang-tidy-14 -quiet -p "$build" -j "$jobs" "^$PWD/src/.*\.cpp$" >"$log" 2>&1; then
  # Findings without their colour codes; the end of the log when there are
  # none (clang-tidy itself failed).
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E "(warning|error):" | sort -u >&2 || tail -20 "$log" >&2
  echo "lint: clang-tidy failed; the whole output is in $log" >&2
  exit 1
fi
