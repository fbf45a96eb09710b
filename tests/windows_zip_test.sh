#!/usr/bin/env bash
# The Windows ZIP holds exactly the programs, the documents and the manual
# pages as HTML, and each page links to the other beside it.
#   tests/windows_zip_test.sh ZIP
set -euo pipefail
zip_file=$1
top=$(basename "$zip_file" .zip)
listing=$(unzip -Z1 "$zip_file" | LC_ALL=C sort | tr '\n' ' ')
want=""
for file in CHANGELOG.md LICENSE README.md korval.exe korval.html mentro.exe mentro.html; do
  want+="$top/$file "
done
if [ "$listing" != "$want" ]; then
  echo "FAIL: the ZIP holds $listing"
  exit 1
fi
unzip -p "$zip_file" "$top/korval.html" | grep -q 'href="mentro.html"' || { echo "FAIL: korval.html does not link mentro.html"; exit 1; }
unzip -p "$zip_file" "$top/mentro.html" | grep -q 'href="korval.html"' || { echo "FAIL: mentro.html does not link korval.html"; exit 1; }
echo "Windows ZIP: complete, its pages linked"
