#!/usr/bin/env bash
# The bash completions of both programs, sourced into a plain bash (no
# bash-completion package): what each offers for the word being typed, and
# that the options they offer are the ones each program's --help lists.
#
#   completion_test.sh COMPLETIONS_DIR TUI_BINARY SIM_BINARY
set -euo pipefail
completions=$1 tui=$2 sim=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/sub"
touch "$scratch/session one.jsonl" "$scratch/session.jsonl.zst" "$scratch/other.log"

failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# Runs the function that the program's completion file registers, on the
# words of a command line as bash splits them ("=" is a word of its own),
# the last being the one typed; prints the offers, sorted, one per line.
# PRELUDE is bash run before the file is sourced.
offers() {  # prelude program words...
  local prelude=$1
  shift
  bash --norc --noprofile -c '
    eval "$1"
    source "$2/$3" || exit 3
    shift 2
    registered=$(complete -p "$1") || exit 4
    function=${registered##*-F }
    function=${function%% *}
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort
  ' _ "$prelude" "$completions" "$@"
}

# The command line | the offers, in any order; each side is the contents of
# a bash array ('' an empty word).
cases=(
  "bookwatch-tui --re|--record --remote --replay"
  "bookwatch-tui --lu|--luld-enabled --luld-ws-url"
  "bookwatch-tui --ver|--version"
  "bookwatch-tui ABAT --ch|--chart"
  "bookwatch-tui -- --re|"
  "bookwatch-tui --log-level ''|trace debug info warn error off"
  "bookwatch-tui --log-level = d|debug"
  "bookwatch-tui --log-level =|trace debug info warn error off"
  "bookwatch-tui --port ''|"
  "bookwatch-tui --host ''|"
  "bookwatch-tui --api-key -|"
  "bookwatch-tui --replay '$scratch/se'|'$scratch/session one.jsonl' '$scratch/session.jsonl.zst'"
  "bookwatch-tui --record '$scratch/su'|'$scratch/sub'"
  "bookwatch-tui --log-file = '$scratch/o'|'$scratch/other.log'"
  "bookwatch-sim --spe|--speed"
  "bookwatch-sim --lo|--loop"
  "bookwatch-sim --speed ''|max"
  "bookwatch-sim --speed m|max"
  "bookwatch-sim --rate =|max"
  "bookwatch-sim --seed ''|"
  "bookwatch-sim --replay '$scratch/session.'|'$scratch/session.jsonl.zst'"
)
for row in "${cases[@]}"; do
  words=() wanted=()
  eval "words=(${row%%|*}) wanted=(${row#*|})"
  want=$( ((${#wanted[@]} == 0)) || printf '%s\n' "${wanted[@]}" | LC_ALL=C sort)
  got=$(offers "" "${words[@]}") || { fail "${row%%|*}: the completion failed"; continue; }
  [ "$got" = "$want" ] ||
    fail "${row%%|*}: offered [$(paste -sd, <<<"$got")], not [$(paste -sd, <<<"$want")]"
done

# With bash-completion loaded, file names come from its _filedir.
got=$(offers '_filedir() { COMPREPLY=(from-filedir); }' bookwatch-tui --replay x)
[ "$got" = from-filedir ] || fail "--replay with _filedir loaded offered [$got]"
got=$(offers '_filedir() { COMPREPLY=(from-filedir); }' bookwatch-sim --replay x)
[ "$got" = from-filedir ] || fail "bookwatch-sim --replay with _filedir loaded offered [$got]"

# Every option --help lists, and no other, is offered for "-".
for program in bookwatch-tui bookwatch-sim; do
  binary=$tui
  [ "$program" = bookwatch-sim ] && binary=$sim
  listed=$("$binary" --help | sed -nE 's/^  (-[^ ]*).*/\1/p' | tr ',' '\n' | LC_ALL=C sort)
  got=$(offers "" "$program" -)
  [ -n "$listed" ] || fail "$program --help lists no option"
  [ "$got" = "$listed" ] || {
    fail "$program: the completion's options differ from --help's:"
    diff <(echo "$listed") <(echo "$got") | sed 's/^/  /' >&2 || true
  }
done

[ "$failed" -eq 0 ] && echo "ok: the completions of both programs"
exit "$failed"
