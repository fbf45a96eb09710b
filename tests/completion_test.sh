#!/usr/bin/env bash
# The bash completions: sources each script in a fresh bash and checks
# COMPREPLY for a few command lines.
#   tests/completion_test.sh COMPLETION_DIR
set -uo pipefail
dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && touch sprites.qim small.qim notes.txt && mkdir maps

passed=0
failed=0
# expect TOOL "WORDS..." "EXPECTED REPLIES (sorted, space-separated)"
expect() {
  local tool=$1 line=$2 want=$3 got
  got=$(bash --norc --noprofile -c '
    source "$1/$2"
    read -r -a COMP_WORDS <<<"$3"
    [[ $3 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    "_$2"
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " " | sed "s/ $//"' _ "$dir" "$tool" "$line")
  if [[ $got == "$want" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: '$line' completes to '$got', not '$want'"
  fi
}

expect korval "korval -" "-h -m -v"
expect korval "korval s" "small.qim sprites.qim"
expect korval "korval -m sp" "sprites.qim"
expect korval "korval -m sprites.qim " ""
expect korval "korval sprites.qim " ""
expect mentro "mentro -" "-h -v"
expect mentro "mentro sp" "sprites.qim"
expect mentro "mentro sprites.qim m" "maps"
expect mentro "mentro sprites.qim small.qim " "32bpp 8bpp"
expect mentro "mentro sprites.qim small.qim 3" "32bpp"
expect mentro "mentro sprites.qim small.qim 32bpp " "normal zi2 zi4 zo2 zo4 zo8"
expect mentro "mentro sprites.qim small.qim 32bpp zo" "zo2 zo4 zo8"
expect mentro "mentro sprites.qim small.qim 32bpp zo8 " "32bpp 8bpp"
expect mentro "mentro sprites.qim small.qim 32bpp zo8 8bpp n" "normal"
expect mentro "mentro -v " ""

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
