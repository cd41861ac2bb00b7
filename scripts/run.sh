#!/usr/bin/env bash
# Installs what is missing, builds, and runs the viewer:
#   scripts/run.sh [SYMBOL] [OPTIONS...]   (SYMBOL defaults to ABAT)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBOOKWATCH_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target bookwatch-tui >/dev/null
if [ $# -eq 0 ] || [[ $1 == -* ]]; then
  set -- ABAT "$@"
fi
exec build/release/src/bin/bookwatch-tui/bookwatch-tui "$@"
