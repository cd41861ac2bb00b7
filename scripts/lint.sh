#!/usr/bin/env bash
# Checks the sources: clang-format (.clang-format) on every C++ file, and
# clang-tidy (.clang-tidy: bugprone and performance checks) on the program's
# own sources. Fails on the first finding; prints what to change.
#   scripts/lint.sh [BUILD_DIR]   BUILD_DIR holds compile_commands.json
#                                 (default build/asan)
#   scripts/lint.sh --fix         formats every file in place instead
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t cxx_files < <(git ls-files '*.cpp' '*.hpp' ':!:*.inc')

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
run-clang-tidy-14 -quiet -p "$build" -j "$(nproc)" "^$PWD/src/.*\.cpp$" >"$build/clang-tidy.log" 2>&1 ||
  { grep -E "(warning|error):" "$build/clang-tidy.log" | sort -u; echo "lint: clang-tidy found the above" >&2; exit 1; }
