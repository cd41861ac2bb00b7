# Sourced by the scripts that build or run in parallel: sets `jobs`, how many
# jobs every parallel step takes (the build, ctest, clang-tidy, the fuzzers).
# CMAKE_BUILD_PARALLEL_LEVEL, cmake's own variable, when it is set; every
# core otherwise. Exported, so that a script run from another takes the same.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "$(basename "$0"): CMAKE_BUILD_PARALLEL_LEVEL must be a number of jobs, not '$jobs'" >&2
  exit 2
fi
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
