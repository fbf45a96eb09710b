#!/usr/bin/env bash
# Cross-builds both tools and the MD5 known answers for s390x (big-endian),
# runs them under qemu, and checks that korval, korval -m and mentro give
# the same output, exit status and files there as the host build does on
# the same fixture files.
#   tests/cross-s390x.sh [HOST_BUILD_DIR]   (default build; must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
host=${1:-build}
cross=build-s390x  # the s390x preset's
emulator=(qemu-s390x -L /usr/s390x-linux-gnu)

cmake --preset s390x >/dev/null
cmake --build --preset s390x -j >/dev/null
ctest --preset s390x

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$host/bin/make_fixtures" "$work/fixtures"
"$host/bin/qimgen" v1 1000000 "$work/fixtures/korval/generated-v1"
"$host/bin/qimgen" v2 1000000 "$work/fixtures/korval/generated-v2"
cp examples/sample.qim "$work/fixtures/korval/"

passed=0
failed=0
# Runs one command line on both builds and compares output and status.
compare() {
  local name=$1
  shift
  local want got
  want=$("$host/bin/$name" "$@" 2>&1; echo "status $?")
  got=$("${emulator[@]}" "$cross/bin/$name" "$@" 2>&1; echo "status $?")
  if [ "$want" = "$got" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $name $*: host '$want', s390x '$got'"
  fi
}
for file in "$work"/fixtures/korval/* "$work"/fixtures/md5/*; do
  compare korval "$file"
  compare korval -m "$file"
  for mask in "" "32bpp normal 8bpp zi2" "32bpp zo8"; do
    # shellcheck disable=SC2086
    "$host/bin/mentro" "$file" "$work/host.out" $mask >/dev/null || true
    # shellcheck disable=SC2086
    compare mentro "$file" "$work/cross.out" $mask
    if cmp -s "$work/host.out" "$work/cross.out"; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "FAIL: mentro output differs for $file $mask"
    fi
  done
done
echo "cross-host comparison: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
