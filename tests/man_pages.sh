#!/usr/bin/env bash
# Renders each manual page with man: it must render without a warning, and
# every message its tool can print must appear in the rendered text of its
# DIAGNOSTICS section exactly: the constant messages of the tool's sources,
# and the fixed parts of its printf formats. Runs of white space count as
# one space; hyphenation and justification are off.
#   tests/man_pages.sh SOURCE_DIR
set -uo pipefail
root=$1
failed=0
passed=0

for page in korval.1 mentro.1; do
  warnings=$(MANWIDTH=80 man --warnings -l "$root/doc/$page" 2>&1 >/dev/null)
  if [ -z "$warnings" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $page renders with warnings: $warnings"
  fi
done

# messages FILE...: the constant message texts and printf formats.
messages() {
  grep -ho 'const\(expr\)\? char k[A-Za-z0-9]*\[\] = "[^"]*"' "$@" | sed 's/^[^"]*"//; s/"$//'
  grep -ho 'printf("[^"]*\(\\"[^"]*\)*"' "$@" | sed 's/^printf("//; s/"$//' | grep -v '^%' |
    grep -v '^\\n$'
}

# check PAGE FILE...: every message of the sources FILE... is in PAGE, but
# those in the variable except, which that page's tool never prints.
check() {
  local page=$1 text message piece
  shift
  text=$(LC_ALL=C MANWIDTH=200 man --nh --nj -l "$root/doc/$page" 2>/dev/null | col -b |
    sed -n '/^DIAGNOSTICS$/,/^[A-Z][A-Z ]*$/p' | tr -s ' \t\n' '   ')
  while IFS= read -r message; do
    # A format's fixed parts: split at each %s, escapes undone.
    message=${message//\\\"/\"}
    message=${message%\\n}
    while IFS= read -r piece; do
      piece=$(echo "$piece" | sed 's/^ *//; s/ *$//')
      [ -n "$piece" ] || continue
      if [[ $text == *"$piece"* ]]; then
        passed=$((passed + 1))
      else
        failed=$((failed + 1))
        echo "FAIL: $page does not show \"$piece\""
      fi
    done < <(echo "$message" | sed 's/%s/\n/g')
  done < <(messages "$@" | grep -v 'MENTRO\|KORVAL\|%02x\|%08x' | grep -v -x -F "${except:-}")
}

check korval.1 "$root/korval/identify.cpp" "$root/shared/load.cpp" "$root/shared/tool.cpp" \
  "$root/shared/tool.h"
# mentro reads its origin through a window of static memory, never whole.
except="Not enough memory for this file" check mentro.1 "$root/mentro/strip.cpp" "$root/mentro/strip.h" "$root/mentro/mentro.cpp" \
  "$root/shared/load.cpp" "$root/shared/tool.cpp" "$root/shared/tool.h"
echo "manual pages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
