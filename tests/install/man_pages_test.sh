#!/usr/bin/env bash
# The generated manual pages render without a single warning, in a UTF-8
# locale and in plain ASCII, every option stands apart from its description,
# and each page has exactly the sections written for it: help2man takes an
# include line that starts with "[" for a section of its own, and a page
# then grows a stray heading.
#
#   man_pages_test.sh MANPAGES TUI_PAGE SIM_PAGE
# Exits 77 (skipped) when the pages were not built.
set -euo pipefail
manpages=$1 tui_page=$2 sim_page=$3
if [ "$manpages" != ON ]; then
  echo "skipped: the manual pages were not built (no help2man at configure time)"
  exit 77
fi

failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# page | its sections, in order | words the rendered page must hold
pages=(
  "$tui_page|NAME,SYNOPSIS,DESCRIPTION,OPTIONS,KEYS,THE SCREEN,EXIT STATUS,ENVIRONMENT,FILES,EXAMPLES,SEE ALSO|--replay FILE,--record FILE,--version,NO_COLOR,SPDLOG_LEVEL,bookwatch-tui.json,/tmp/bookwatch-tui.log,One record on,REPLAY END"
  "$sim_page|NAME,SYNOPSIS,DESCRIPTION,OPTIONS,EXIT STATUS,EXAMPLES,SEE ALSO|--replay FILE,--speed X,--loop,--version,listening HOST:PORT,subscribe ID SYMBOL,close ID REASON,stopping"
)
for row in "${pages[@]}"; do
  IFS='|' read -r page sections words <<<"$row"
  [ -f "$page" ] || { fail "$page is missing"; continue; }
  name=$(basename "$page")

  for locale in C.UTF-8 C; do
    warnings=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || true
    [ -z "$warnings" ] || fail "$name in $locale: $warnings"
  done

  # help2man's fallback for an option whose name runs into its description
  # (one space between them in --help): the two read as one run of words.
  if grep -n -A1 '^\.HP' "$page" >&2; then
    fail "$name: an option runs into its description (above)"
  fi

  actual=$(sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$page" | paste -sd, -)
  [ "$actual" = "$sections" ] || fail "$name has the sections '$actual', not '$sections'"

  text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null | sed 's/.\x08//g')
  IFS=',' read -ra wanted <<<"$words"
  for word in "${wanted[@]}"; do
    grep -qF -- "$word" <<<"$text" || fail "$name does not say '$word'"
  done
done

[ "$failed" -eq 0 ] && echo "ok: both manual pages"
exit "$failed"
