#!/usr/bin/env bash
# `cmake --install` of this build into a temporary prefix gives the tree a
# user gets: both programs run from it, and the manual pages, bash
# completions and documents lie where GNUInstallDirs says. Nothing else is
# installed: no tests, no libraries, none of the Debian package's own files.
#
#   install_tree_test.sh CMAKE BUILD_DIR SOURCE_DIR VERSION MANPAGES \
#     BINDIR MANDIR DATADIR DOCDIR
set -euo pipefail
cmake=$1 build=$2 source=$3 version=$4 manpages=$5
bindir=$6 mandir=$7 datadir=$8 docdir=$9

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

if ! "$cmake" --install "$build" --prefix "$prefix/root" >"$prefix/install.log" 2>&1; then
  cat "$prefix/install.log" >&2
  echo "FAIL: cmake --install" >&2
  exit 1
fi
root=$prefix/root

expected=(
  "$bindir/bookwatch-sim"
  "$bindir/bookwatch-tui"
  "$datadir/bash-completion/completions/bookwatch-sim"
  "$datadir/bash-completion/completions/bookwatch-tui"
  "$docdir/LICENSE"
  "$docdir/README.md"
)
if [ "$manpages" = ON ]; then
  expected+=("$mandir/man1/bookwatch-sim.1.gz" "$mandir/man1/bookwatch-tui.1.gz")
else
  echo "note: the manual pages were not built (no help2man at configure time)"
fi
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
wanted=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
if [ "$actual" != "$wanted" ]; then
  fail "the installed files differ from the expected ones:"
  diff <(echo "$wanted") <(echo "$actual") | sed 's/^/  /' >&2 || true
fi

for program in bookwatch-tui bookwatch-sim; do
  binary=$root/$bindir/$program
  [ -x "$binary" ] || { fail "$binary is not executable"; continue; }
  if ! out=$("$binary" --version 2>&1) || [ "$out" != "$program $version" ]; then
    fail "$program --version printed '$out', not '$program $version'"
  fi
  if ! out=$("$binary" --help 2>&1) || ! grep -q -- "--version" <<<"$out"; then
    fail "$program --help failed or does not list --version: $out"
  fi

  completion=$root/$datadir/bash-completion/completions/$program
  cmp -s "$completion" "$source/completions/$program" ||
    fail "$completion is not completions/$program"
  registered=$(bash --norc --noprofile -c 'source "$1" && complete -p "$2"' _ "$completion" "$program" 2>&1) ||
    fail "sourcing $completion registers no completion for $program: $registered"

  if [ "$manpages" = ON ]; then
    page=$root/$mandir/man1/$program.1.gz
    if ! gzip -t "$page" 2>/dev/null; then
      fail "$page is not gzip"
    elif ! zcat "$page" | grep -q "^\.TH ${program^^} \"1\" \".*\" \"$program $version\""; then
      fail "$page does not have the title line of $program $version"
    fi
    # man finds it by name under the prefix: the folder layout is man's.
    found=$(MANPATH=$root/$mandir man -w "$program" 2>&1) || true
    [ "$found" = "$page" ] || fail "man -w $program under the prefix gave '$found', not $page"
  fi
done

for doc in README.md LICENSE; do
  cmp -s "$root/$docdir/$doc" "$source/$doc" || fail "$docdir/$doc is not $doc"
done

[ "$failed" -eq 0 ] && echo "ok: the installed tree under a temporary prefix"
exit "$failed"
