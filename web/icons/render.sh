#!/usr/bin/env bash
# Renders the page's PNG icons from icon.svg with the system's Chromium:
# 192 and 512 pixels square, and a 512-pixel one for masks (the picture in
# the middle 60 %, the blue to the edges). Run when icon.svg changes, and
# commit what it writes.
#   web/icons/render.sh
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
svg=$(sed 's/<rect width="512" height="512" rx="96"/<rect width="512" height="512" rx="0"/' icon.svg)
render() {  # render SIZE PAGE OUT
  printf '%s' "$2" >"$work/page.html"
  chromium --headless --disable-gpu --no-sandbox --hide-scrollbars --force-device-scale-factor=1 \
    --window-size="$1,$1" --default-background-color=00000000 --screenshot="$work/out.png" \
    "file://$work/page.html" >/dev/null 2>&1
  cp "$work/out.png" "$3"
}
page() {  # page PICTURE SCALE
  echo "<!DOCTYPE html><style>html,body{margin:0;height:100%;background:transparent}" \
       "body{display:grid;place-items:center}svg{width:$2;height:$2}</style>$1"
}
for size in 192 512; do render "$size" "$(page "$(cat icon.svg)" 100%)" "icon-$size.png"; done
masked=$(sed 's#<g fill="\#fff">#<g fill="\#fff" transform="translate(256 256) scale(0.7) translate(-256 -256)">#;
               s#<rect x="280"#<rect transform="translate(256 256) scale(0.7) translate(-256 -256)" x="280"#' <<<"$svg")
render 512 "$(page "$masked" 100%)" icon-maskable-512.png
