#!/usr/bin/env bash
# Makes the Debian package, from a fresh clone, in one command: installs what
# is missing, builds both programs in Release with g++ and Debian's hardening
# flags in build/package (no tests), has CPack write
# build/package/bookwatch-tui_<version>_<arch>.deb, then checks it: lintian
# finds no error, dpkg-deb -I reads it, and both programs run from the
# package unpacked into a temporary folder. Prints the package's path last;
# exits non-zero when a step or a check fails. CMAKE_BUILD_PARALLEL_LEVEL
# (default: every core) is the number of build jobs.
#
#   scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build/package
source scripts/jobs.sh

echo "== configure (Release; g++, Debian's build flags) in $build"
# What Debian's own packages are built with: fortified sources, stack
# protector, format checks, read-only relocations bound at start-up. Without
# -g: CPack strips the programs anyway.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DBOOKWATCH_BUILD_TESTS=OFF -DBOOKWATCH_BUILD_BENCHMARKS=OFF -DBOOKWATCH_BUILD_FUZZERS=OFF \
  >/dev/null
grep -q '^BOOKWATCH_HELP2MAN:FILEPATH=/' "$build/CMakeCache.txt" || {
  echo "package: help2man was not found; the package needs the manual pages" >&2
  exit 1
}

echo "== build"
cmake --build "$build" -j "$jobs"

echo "== package (CPack, DEB)"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$build/bookwatch-tui_${version}_$(dpkg --print-architecture).deb
rm -f "$deb"
(cd "$build" && cpack -G DEB >/dev/null)
[ -f "$deb" ] || { echo "package: CPack did not write $deb" >&2; exit 1; }

echo "== dpkg-deb -I"
dpkg-deb -I "$deb"
echo "== dpkg-deb -c"
dpkg-deb -c "$deb"

echo "== lintian"
# Errors fail the package; warnings and notes are shown.
lintian --fail-on error --display-info "$deb"

echo "== both programs, from the package unpacked"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
for program in bookwatch-tui bookwatch-sim; do
  "$root/usr/bin/$program" --help >/dev/null
  got=$("$root/usr/bin/$program" --version)
  if [ "$got" != "$program $version" ]; then
    echo "package: $program --version printed '$got', not '$program $version'" >&2
    exit 1
  fi
  echo "$got: --help and --version run"
done

echo "package: $PWD/$deb"
