#!/usr/bin/env bash
# Cross-builds both tools and their unit tests for 64-bit Windows with
# MinGW-w64 and runs them under Wine: the unit tests through ctest, then
# korval, korval -m and mentro on every fixture and generated file, compared
# with the host build (output with CRLF line ends, exit status, destination
# bytes), then what a Windows user meets: names in any script, backslashes
# and drive letters, one file under two spellings, files of 2 GiB, and
# destinations that cannot be written.
#   tests/cross-windows.sh [HOST_BUILD_DIR]   (default build; must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
host=$root/${1:-build}
cross=$root/build-windows-tests  # the windows-tests preset's

# Warnings fail the build (the preset's -Werror), as in the other builds of CI.
cmake --preset windows-tests >/dev/null
if ! cmake --build --preset windows-tests -j >"$cross/build.log" 2>&1; then
  tail -n 50 "$cross/build.log"
  exit 1
fi

work=$(mktemp -d)
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
wineboot --init >/dev/null 2>&1 || true

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*"
}

# The programs need no DLL beyond the system's own.
for exe in korval mentro; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$cross/bin/$exe.exe" | awk '/DLL Name/ {print $3}' |
    sort | tr '\n' ' ')
  if [ "$dlls" = "ADVAPI32.dll KERNEL32.dll SHELL32.dll msvcrt.dll " ]; then pass; else fail "$exe.exe needs $dlls"; fi
done

# Each program declares its version and, in its manifest, long paths and
# UTF-8 as its code page.
version=$("$host/bin/korval" -v | cut -d' ' -f2)
for exe in korval mentro; do
  resources=$(x86_64-w64-mingw32-windres -i "$cross/bin/$exe.exe" -O rc 2>&1)
  for want in "VALUE \"FileVersion\", \"$version\"" "VALUE \"OriginalFilename\", \"$exe.exe\"" \
    'longPathAware xmlns=""http://schemas.microsoft.com/SMI/2016/WindowsSettings"">true<' \
    'activeCodePage xmlns=""http://schemas.microsoft.com/SMI/2019/WindowsSettings"">UTF-8<'; do
    if [[ $resources == *"$want"* ]]; then pass; else fail "$exe.exe lacks $want"; fi
  done
done

if ctest --preset windows-tests; then pass; else fail "unit tests under Wine"; fi

cd "$work"
"$host/bin/make_fixtures" fixtures
"$host/bin/qimgen" v1 1000000 fixtures/korval/generated-v1
"$host/bin/qimgen" v2 1000000 fixtures/korval/generated-v2
cp "$root/examples/sample.qim" fixtures/korval/
mkdir folder

# run NAME ARGS...: the host tool's output (line ends as on Windows) and
# status into host.txt, the Windows tool's under Wine into cross.txt.
run() {
  local name=$1
  shift
  { "$host/bin/$name" "$@" | sed 's/$/\r/'; echo "status ${PIPESTATUS[0]}"; } >host.txt 2>&1 || true
  { wine "$cross/bin/$name.exe" "$@"; echo "status $?"; } >cross.txt 2>&1 || true
}
# compare NAME ARGS...: both tools give the same output and status.
compare() {
  run "$@"
  if cmp -s host.txt cross.txt; then pass; else fail "$* gives '$(cat cross.txt)', not '$(cat host.txt)'"; fi
}
# expect STATUS TEXT NAME ARGS...: the Windows tool prints the line TEXT
# (CRLF added) and ends with STATUS.
expect() {
  local status=$1 text=$2
  shift 2
  { wine "$cross/bin/$1.exe" "${@:2}"; echo "status $?"; } >cross.txt 2>&1 || true
  printf '%s\r\nstatus %s\n' "$text" "$status" >want.txt
  if cmp -s want.txt cross.txt; then pass; else fail "$* gives '$(cat cross.txt)', not '$text'"; fi
}
# same_bytes A B: files A and B are equal.
same_bytes() {
  if cmp -s "$1" "$2"; then pass; else fail "$1 and $2 differ"; fi
}

for file in fixtures/korval/* fixtures/md5/*; do
  compare korval "$file"
  compare korval -m "$file"
  for mask in "" "32bpp normal 8bpp zi2" "32bpp zo8"; do
    # shellcheck disable=SC2086
    "$host/bin/mentro" "$file" host.out $mask >/dev/null || true
    # shellcheck disable=SC2086
    compare mentro "$file" cross.out $mask
    same_bytes host.out cross.out
  done
done

# Names in any script, as origin and destination and for korval.
name="Überblick sprites ßü.qim"
cp fixtures/korval/sample.qim "$name"
compare korval "$name"
compare korval -m "$name"
compare mentro "$name" "klein ßü.qim"
wine "$cross/bin/mentro.exe" "$name" "klein ßü.qim" 32bpp normal >/dev/null
"$host/bin/mentro" "$name" host.out 32bpp normal >/dev/null
same_bytes host.out "klein ßü.qim"

# Backslashes and drive letters, for the replacement's folder too.
windows_dir=$(winepath -w "$work" 2>/dev/null)
cp fixtures/korval/sample.qim folder/in.qim
expect 0 "$("$host/bin/korval" folder/in.qim)" korval "$windows_dir\\folder\\in.qim"
expect 0 "Stripped $windows_dir\\folder\\in.qim into folder\\out.qim successfully" \
  mentro "$windows_dir\\folder\\in.qim" 'folder\out.qim'
"$host/bin/mentro" folder/in.qim host.out >/dev/null
same_bytes host.out folder/out.qim

# One file as origin and destination, also by a spelling that differs in
# case: replaced after a complete write, and no temporary file left.
cp fixtures/korval/sample.qim folder/same.qim
expect 0 "Stripped folder\\same.qim into $windows_dir\\FOLDER\\SAME.QIM successfully" \
  mentro 'folder\same.qim' "$windows_dir\\FOLDER\\SAME.QIM"
same_bytes host.out folder/same.qim
if [ "$(ls folder)" = "$(printf 'in.qim\nout.qim\nsame.qim')" ]; then pass; else fail "folder holds $(ls -A folder)"; fi
# A failing one leaves the origin byte for byte as it was.
head -c 2000 fixtures/korval/sample.qim >folder/cut.qim
cp folder/cut.qim cut.qim
expect 1 "Unable to get requested information: Invalid QIM" mentro folder/cut.qim FOLDER/CUT.QIM
same_bytes cut.qim folder/cut.qim
if [ "$(ls folder | wc -l)" = 4 ]; then pass; else fail "folder holds $(ls -A folder)"; fi

# A file stripped in place keeps its attributes: a hidden one stays hidden,
# a plain one plain (the temporary file it was written to is hidden). A
# device such as NUL takes a copy as /dev/null does.
attributes() { wine attrib "$1" 2>/dev/null | tr -d '\r' | cut -c1-10; }
for hide in +h -h; do
  cp fixtures/korval/sample.qim folder/attrib.qim
  wine attrib "$hide" 'folder\attrib.qim' >/dev/null 2>&1
  before=$(attributes 'folder\attrib.qim')
  expect 0 "Stripped folder\\attrib.qim into folder\\attrib.qim successfully" \
    mentro 'folder\attrib.qim' 'folder\attrib.qim'
  same_bytes host.out folder/attrib.qim
  after=$(attributes 'folder\attrib.qim')
  hidden=no
  [[ $before == *H* ]] && hidden=yes
  if [[ $hidden == "$([[ $hide == +h ]] && echo yes || echo no)" && $after == "$before" ]]; then pass; else
    fail "attrib $hide: attributes '$before' became '$after'"
  fi
done
rm -f folder/attrib.qim
expect 0 "Stripped fixtures/korval/sample.qim into NUL successfully" \
  mentro fixtures/korval/sample.qim NUL

# A read-only file is not replaced, by its own name nor by another of its
# names: a strip in place is refused before anything is written, and the
# file keeps its bytes and its attribute.
cp fixtures/korval/sample.qim r.qim
ln r.qim r-link.qim
wine attrib +r r.qim >/dev/null 2>&1
for dest in r.qim r-link.qim; do
  expect 1 "Unable to get requested information: Unable to open destination file" \
    mentro r.qim "$dest"
  same_bytes fixtures/korval/sample.qim r.qim
  if [[ $(attributes r.qim) == *R* ]]; then pass; else fail "r.qim lost its read-only attribute"; fi
done
wine attrib -r r.qim >/dev/null 2>&1
rm -f r.qim r-link.qim

# Files of 2 GiB and more are refused from their 64-bit size.
truncate -s 2G huge.qim
compare korval huge.qim
compare korval -m huge.qim
compare mentro huge.qim huge-out.qim
if [ ! -e huge-out.qim ]; then pass; else fail "huge-out.qim was made"; fi
rm -f huge.qim

# Destinations that cannot be written.
cp fixtures/korval/sample.qim readonly.qim
wine attrib +r readonly.qim >/dev/null 2>&1 || true
expect 1 "Unable to get requested information: Unable to open destination file" \
  mentro fixtures/korval/sample.qim readonly.qim
expect 1 "Unable to get requested information: Unable to open destination file" \
  mentro fixtures/korval/sample.qim 'missing\out.qim'
compare mentro fixtures/korval/sample.qim folder
compare korval folder

echo "Windows under Wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
