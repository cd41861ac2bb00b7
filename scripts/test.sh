#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite
# under AddressSanitizer and UndefinedBehaviorSanitizer, the format and
# clang-tidy checks, the concurrency tests again under ThreadSanitizer, and
# each fuzz target briefly. CMAKE_BUILD_PARALLEL_LEVEL (default: every
# core) is the number of jobs of every step.
#
# Two compilers see every source. clang 14 builds the whole suite: it compiles
# the sanitized Asio and Beast templates two to three times faster than g++,
# and adds its own warnings. g++ 12, which builds the programs that ship,
# compiles the concurrency tests and both programs under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

source scripts/jobs.sh
configure() {  # folder, sanitizers, extra options...
  local dir=$1 sanitize=$2
  shift 2
  # -g1: line tables, all the sanitizers' stack traces need, for a fraction
  # of the compile and link time of full debug information.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DBOOKWATCH_SANITIZE="$sanitize" -DBOOKWATCH_BUILD_TESTS=ON "$@" >/dev/null
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "== build (address,undefined; clang++-14)"
configure build/asan address,undefined -DCMAKE_CXX_COMPILER=clang++-14 \
  -DBOOKWATCH_BUILD_BENCHMARKS=ON
cmake --build build/asan -j "$jobs"
echo "== tests (address,undefined)"
ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== lint (clang-format, clang-tidy)"
scripts/lint.sh build/asan

echo "== build (thread; g++)"
configure build/tsan thread -DCMAKE_CXX_COMPILER=g++
cmake --build build/tsan -j "$jobs" --target concurrency_tests bookwatch-tui bookwatch-sim
echo "== concurrency tests (thread)"
ctest --test-dir build/tsan --output-on-failure -L concurrency -j "$jobs"

echo "== fuzz (20 s per target)"
FUZZ_JOBS="$jobs" scripts/fuzz.sh 20
