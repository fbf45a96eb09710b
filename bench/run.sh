#!/usr/bin/env bash
# Times korval and mentro against standard tools on large generated QIM
# files, side by side, and checks the ratios of medians against the goals.
#   bench/run.sh [RUNS]   (default 7 timed runs per command, after 2 warm-ups)
# Needs hyperfine and GNU time (Debian: apt-get install hyperfine time), and
# about 2.5 GB of free space in ${TMPDIR:-/var/tmp}; removes its files.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
for tool in hyperfine /usr/bin/time openssl md5sum; do
  command -v "$tool" >/dev/null || { echo "bench/run.sh: $tool is needed"; exit 2; }
done

build="build-bench"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQIM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j >/dev/null
bin=$(pwd)/$build/bin

work=$(mktemp -d "${TMPDIR:-/var/tmp}/qimbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "Generating files in $work ..."
"$bin/qimgen" v1 1073741824 V1.qim
"$bin/qimgen" v2 1073741824 V2.qim
"$bin/qimgen" v2 4096 small-V2.qim
"$bin/qimgen" v2 16000000 1M-entries.qim 1024 16
"$bin/qimgen" v2 160000000 10M-entries.qim 1024 16
cat ./*.qim >/dev/null  # warm the page cache

keep_all="8bpp zi4 8bpp zi2 8bpp zo2 8bpp zo4 8bpp zo8 32bpp normal 32bpp zi4 32bpp zi2 32bpp zo2 32bpp zo4 32bpp zo8"
declare -A median
# time_group NAME=COMMAND...: times the commands side by side; the median of
# each lands in median[NAME]. Destinations are removed before every run, so
# that every run creates its file afresh.
time_group() {
  local names=() commands=() pair
  for pair in "$@"; do
    names+=("${pair%%=*}")
    commands+=("${pair#*=}")
  done
  if ! hyperfine -N --style none --warmup 2 --runs "$runs" --prepare "rm -f out.qim out2.qim" \
    --export-csv group.csv "${commands[@]}" >hyperfine.log 2>&1; then
    cat hyperfine.log
    exit 1
  fi
  local i=0 line
  while IFS=, read -r line; do
    median[${names[$i]}]=$(echo "$line" | cut -d, -f4)
    i=$((i + 1))
  done < <(tail -n +2 group.csv)
}

time_group korval_m_V1="$bin/korval -m V1.qim" openssl_V1="openssl md5 V1.qim" md5sum_V1="md5sum V1.qim"
time_group korval_V2="$bin/korval V2.qim" korval_small="$bin/korval small-V2.qim"
time_group korval_m_V2="$bin/korval -m V2.qim" korval_m_small="$bin/korval -m small-V2.qim"
time_group korval_V1="$bin/korval V1.qim" cat_V1="cat V1.qim"
time_group mentro_all="$bin/mentro V2.qim out.qim $keep_all" mentro_default="$bin/mentro V2.qim out.qim" \
  cp_V2="cp V2.qim out2.qim"
time_group korval_small2="$bin/korval small-V2.qim" mentro_small="$bin/mentro small-V2.qim out.qim" \
  md5sum_small="md5sum small-V2.qim"
time_group mentro_10M="$bin/mentro 10M-entries.qim out.qim" mentro_1M="$bin/mentro 1M-entries.qim out.qim"

# Peak resident memory in KiB of one run.
rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
rm -f out.qim
declare -A peak size
peak[korval_V2]=$(rss "$bin/korval" V2.qim)
peak[korval_m_V1]=$(rss "$bin/korval" -m V1.qim)
peak[korval_V1]=$(rss "$bin/korval" V1.qim)
peak[korval_m_V2]=$(rss "$bin/korval" -m V2.qim)
# shellcheck disable=SC2086
peak[mentro_all]=$(rss "$bin/mentro" V2.qim out.qim $keep_all)
peak[mentro_default]=$(rss "$bin/mentro" V2.qim out.qim)
peak[mentro_10M]=$(rss "$bin/mentro" 10M-entries.qim out.qim)
size[korval_V2]=V2.qim size[korval_m_V1]=V1.qim size[korval_V1]=V1.qim size[korval_m_V2]=V2.qim
size[mentro_all]=V2.qim size[mentro_default]=V2.qim size[mentro_10M]=10M-entries.qim

failed=0
# goal NUMBER DESCRIPTION A B LIMIT: the ratio of median[A] to median[B].
goal() {
  local ratio verdict
  ratio=$(awk -v a="${median[$3]}" -v b="${median[$4]}" 'BEGIN { printf "%.3f", a / b }')
  verdict=$(awk -v r="$ratio" -v l="$5" 'BEGIN { print (r <= l) ? "pass" : "FAIL" }')
  [ "$verdict" = pass ] || failed=$((failed + 1))
  printf '| %s | %s | %.1f ms | %.1f ms | %s | <= %s | %s |\n' "$1" "$2" \
    "$(awk -v t="${median[$3]}" 'BEGIN { print t * 1000 }')" \
    "$(awk -v t="${median[$4]}" 'BEGIN { print t * 1000 }')" "$ratio" "$5" "$verdict"
}

echo
echo "| # | measure | ours | theirs | ratio | goal | |"
echo "|---|---|---|---|---|---|---|"
goal 1 "korval -m V1 / openssl md5 V1" korval_m_V1 openssl_V1 0.95
goal 1 "korval -m V1 / md5sum V1" korval_m_V1 md5sum_V1 0.95
goal 2 "korval V2 / korval small-V2" korval_V2 korval_small 1.5
goal 3 "korval -m V2 / korval -m small-V2" korval_m_V2 korval_m_small 1.5
goal 4 "korval V1 / cat V1" korval_V1 cat_V1 2
goal 5 "mentro V2, keeping all / cp V2" mentro_all cp_V2 1.1
goal 6 "mentro V2, default mask / cp V2" mentro_default cp_V2 0.6
goal 7 "korval small-V2 / md5sum small-V2" korval_small2 md5sum_small 1.2
goal 7 "mentro small-V2 / md5sum small-V2" mentro_small md5sum_small 1.2
goal 10 "mentro 10M entries / 1M entries" mentro_10M mentro_1M 12

echo
echo "| # | peak resident memory | KiB | limit KiB | |"
echo "|---|---|---|---|---|"
memory() {
  local verdict
  verdict=$([ "$3" -le "$4" ] && echo pass || echo FAIL)
  [ "$verdict" = pass ] || failed=$((failed + 1))
  printf '| %s | %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4" "$verdict"
}
memory 8 "korval V2" "${peak[korval_V2]}" 8192
for run in korval_m_V1 korval_V1 korval_m_V2 mentro_all mentro_default mentro_10M; do
  limit=$(($(stat -c %s "${size[$run]}") / 1024 + 8192))
  memory 9 "${run//_/ }" "${peak[$run]}" "$limit"
done

echo
echo "Medians of $runs runs each after 2 warm-ups, page cache warm, on $(nproc) cores of" \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')."
echo "$failed goals not met"
