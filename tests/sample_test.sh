#!/usr/bin/env bash
# The shipped sample file is exactly what the recipe in examples/README.md
# makes with this build's generator.
#   tests/sample_test.sh QIMGEN SOURCE_DIR
set -euo pipefail
qimgen=$1
root=$2
recipe=$(grep -E '^    build/bin/qimgen ' "$root/examples/README.md")
read -r -a words <<<"${recipe#    build/bin/qimgen }"
sample=$root/${words[-1]}
made=$(mktemp)
trap 'rm -f "$made"' EXIT
"$qimgen" "${words[@]:0:${#words[@]}-1}" "$made"
if cmp "$made" "$sample"; then
  echo "sample: made by its recipe"
else
  echo "FAIL: ${words[-1]} is not what '${recipe# *}' makes"
  exit 1
fi
