#!/usr/bin/env bash
# Times korval and mentro against standard tools on large generated QIM
# files and checks the ratios of medians against the goals. Every comparison
# is interleaved: each round runs every command of its group once, in a
# fresh random order, after one warm-up round, so that a machine whose speed
# drifts slows all of them alike. Each figure is the median of the rounds,
# with the fastest and slowest round beside it.
#   bench/run.sh [ROUNDS]   (default 15)
# Beside each copy, the floor of a copy on this machine is timed in the same
# rounds: cp, a plain pread/write loop in calls of 1 MiB, and splice
# through a pipe of 1 MiB (bench/floor.cpp). Needs hyperfine, GNU time and
# openssl (Debian: apt-get install hyperfine time openssl), and about 7 GB
# of free space in ${TMPDIR:-/var/tmp}; removes its files.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-15}
for tool in hyperfine /usr/bin/time openssl md5sum shuf; do
  command -v "$tool" >/dev/null || { echo "bench/run.sh: $tool is needed"; exit 2; }
done

build="build-bench"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQIM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j >/dev/null
bin=$(pwd)/$build/bin
# mentro without the sync of the folder after a strip in place, to measure
# what that durability costs.
cmake -S . -B "$build-nosync" -DCMAKE_BUILD_TYPE=Release -DQIM_BUILD_TESTS=OFF \
  -DQIM_SYNC_FOLDER=OFF >/dev/null
cmake --build "$build-nosync" -j --target mentro >/dev/null
nosync=$(pwd)/$build-nosync/bin

work=$(mktemp -d "${TMPDIR:-/var/tmp}/qimbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "Generating files in $work ..."
"$bin/qimgen" v1 1073741824 V1.qim
"$bin/qimgen" v2 1073741824 V2.qim
"$bin/qimgen" v2 67108864 V2-64M.qim
"$bin/qimgen" v2 1073741824 V2-sparse.qim 65536 0 12  # one entry in 12 kept
"$bin/qimgen" v2 4096 small-V2.qim
"$bin/qimgen" v2 16000000 1M-entries.qim 1024 16
"$bin/qimgen" v2 160000000 10M-entries.qim 1024 16
"$bin/qimgen" v2 1073741824 large.qim 65536 1048576  # entries of 1 MiB, half kept
cat ./*.qim >/dev/null  # warm the page cache

keep_all="8bpp zi4 8bpp zi2 8bpp zo2 8bpp zo4 8bpp zo8 32bpp normal 32bpp zi4 32bpp zi2 32bpp zo2 32bpp zo4 32bpp zo8"
declare -A times
# group RUNS NAME=COMMAND...: ROUNDS rounds, each running every command once
# in a fresh random order (RUNS times in a row, for commands too quick to
# time once); every round's time of NAME, in seconds, is added to
# times[NAME]. Destinations are removed before every run, so that every
# run creates its file afresh (by prepare, which the caller may set to
# another command).
prepare="rm -f out.qim out2.qim"
group() {
  local runs=$1 names=() commands=() pair round i t
  shift
  for pair in "$@"; do
    names+=("${pair%%=*}")
    commands+=("${pair#*=}")
  done
  for ((round = 0; round <= rounds; round++)); do
    for i in $(shuf -i 0-$((${#names[@]} - 1))); do
      if ! hyperfine -N --style none --runs "$runs" --prepare "$prepare" \
        --export-csv slot.csv "${commands[$i]}" >hyperfine.log 2>&1; then
        cat hyperfine.log
        exit 1
      fi
      t=$(tail -n 1 slot.csv | cut -d, -f2)
      ((round == 0)) || times[${names[$i]}]+=" $t"
    done
  done
}

group 1 korval_m_V1="$bin/korval -m V1.qim" openssl_V1="openssl md5 V1.qim" md5sum_V1="md5sum V1.qim"
group 10 korval_V2="$bin/korval V2.qim" korval_small="$bin/korval small-V2.qim"
group 10 korval_m_V2="$bin/korval -m V2.qim" korval_m_small="$bin/korval -m small-V2.qim"
group 1 korval_V1="$bin/korval V1.qim" cat_V1="cat V1.qim"
# floors FILE NAME: the floor commands of a copy of FILE, as NAME_cp,
# NAME_loop and NAME_splice, in the array floor.
floors() {
  floor=("$2_cp=cp $1 out2.qim" "$2_loop=$bin/floor loop 1048576 $1 out2.qim"
    "$2_splice=$bin/floor splice $1 out2.qim")
}
floors V2.qim V2
group 1 mentro_all="$bin/mentro V2.qim out.qim $keep_all" mentro_default="$bin/mentro V2.qim out.qim" \
  "${floor[@]}"
floors V2-64M.qim 64M
group 1 mentro_all_64M="$bin/mentro V2-64M.qim out.qim $keep_all" "${floor[@]}"
floors V2-sparse.qim sparse
group 1 mentro_sparse="$bin/mentro V2-sparse.qim out.qim" "${floor[@]}"
floors large.qim large
group 1 mentro_large="$bin/mentro large.qim out.qim" mentro_large_all="$bin/mentro large.qim out.qim $keep_all" \
  "${floor[@]}"
group 10 korval_small2="$bin/korval small-V2.qim" mentro_small="$bin/mentro small-V2.qim out.qim" \
  md5sum_small="md5sum small-V2.qim"
floors 10M-entries.qim 10M
group 1 mentro_10M="$bin/mentro 10M-entries.qim out.qim" mentro_1M="$bin/mentro 1M-entries.qim out.qim" \
  "${floor[@]}"
# Strips in place that keep everything, so that each run finds the same
# file: the copy is synced, renamed over the file and (but in the nosync
# build) the folder synced; beside them the same copy into another file.
cp V2-64M.qim in-place.qim
group 1 mentro_in_place="$bin/mentro in-place.qim in-place.qim $keep_all" \
  mentro_in_place_nosync="$nosync/mentro in-place.qim in-place.qim $keep_all" \
  mentro_all_64M_again="$bin/mentro V2-64M.qim out.qim $keep_all"

# Files written just now against files written an hour ago: the guard
# against a rewrite that keeps a file's time costs a fresh file nothing.
# Every run reads a copy of small-V2 made just before it, the old one then
# dated an hour back; one run a slot, ten times the rounds, for the 90th
# percentile too.
saved_rounds=$rounds
rounds=$((rounds * 10))
echo "rm -f out.qim && cp small-V2.qim fresh.qim && cp small-V2.qim old.qim &&
  touch -d '1 hour ago' old.qim" >fresh.sh
prepare="sh fresh.sh"
group 1 korval_fresh="$bin/korval fresh.qim" korval_old="$bin/korval old.qim" \
  korval_m_fresh="$bin/korval -m fresh.qim" korval_m_old="$bin/korval -m old.qim" \
  mentro_fresh="$bin/mentro fresh.qim out.qim" mentro_old="$bin/mentro old.qim out.qim"
rounds=$saved_rounds
prepare="rm -f out.qim out2.qim"

# summary NAME [PERCENT]: the median (or the PERCENT-th percentile), the
# fastest and the slowest of times[NAME], in ms.
summary() {
  tr ' ' '\n' <<<"${times[$1]}" | sed '/^$/d' | sort -g |
    awk -v p="${2:-50}" '{ t[NR] = $1 * 1000 } END {
      m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
      if (p != 50) { i = int(p * NR / 100 + 0.999999); m = t[i < 1 ? 1 : i] }
      printf "%.2f %.2f %.2f", m, t[1], t[NR] }'
}

failed=0
# goal NUMBER DESCRIPTION A B LIMIT [PERCENT]: the ratio of the medians (or
# the PERCENT-th percentiles) of A and B; a LIMIT of - is a floor or a
# cost, shown without a goal.
goal() {
  local a b ratio verdict limit
  read -r -a a <<<"$(summary "$3" "${6:-50}")"
  read -r -a b <<<"$(summary "$4" "${6:-50}")"
  ratio=$(awk -v a="${a[0]}" -v b="${b[0]}" 'BEGIN { printf "%.3f", a / b }')
  if [ "$5" = - ]; then
    verdict=measured
    limit=-
  else
    verdict=$(awk -v r="$ratio" -v l="$5" 'BEGIN { print (r <= l) ? "pass" : "FAIL" }')
    limit="<= $5"
  fi
  [ "$verdict" != FAIL ] || failed=$((failed + 1))
  printf '| %s | %s | %s ms (%s–%s) | %s ms (%s–%s) | %s | %s | %s |\n' "$1" "$2" \
    "${a[0]}" "${a[1]}" "${a[2]}" "${b[0]}" "${b[1]}" "${b[2]}" "$ratio" "$limit" "$verdict"
}
# floor_rows NUMBER FILE NAME: the loop and splice floors of a copy of FILE
# against cp.
floor_rows() {
  goal "$1" "pread/write loop of 1 MiB calls, $2 / cp" "$3_loop" "$3_cp" -
  goal "$1" "splice through a 1 MiB pipe, $2 / cp" "$3_splice" "$3_cp" -
}

echo
echo "| # | measure | ours | theirs | ratio | goal | |"
echo "|---|---|---|---|---|---|---|"
goal 1 "korval -m V1 / openssl md5 V1" korval_m_V1 openssl_V1 0.95
goal 1 "korval -m V1 / md5sum V1" korval_m_V1 md5sum_V1 0.92
goal 2 "korval V2 / korval small-V2" korval_V2 korval_small 1.5
goal 3 "korval -m V2 / korval -m small-V2" korval_m_V2 korval_m_small 1.5
goal 4 "korval V1 / cat V1" korval_V1 cat_V1 2
goal 5 "mentro V2, keeping all / cp V2" mentro_all V2_cp 1.00
goal 6 "mentro V2, default mask / cp V2" mentro_default V2_cp 0.80
floor_rows 5 V2 V2
goal 5 "mentro 64M-V2, keeping all / cp 64M-V2" mentro_all_64M 64M_cp 0.95
floor_rows 5 64M-V2 64M
goal 6 "mentro sparse-V2, default mask / cp sparse-V2" mentro_sparse sparse_cp 0.45
floor_rows 6 sparse-V2 sparse
goal 12 "mentro large, default mask / cp large" mentro_large large_cp 0.45
goal 12 "mentro large, keeping all / cp large" mentro_large_all large_cp 0.85
floor_rows 12 large large
goal 7 "korval small-V2 / md5sum small-V2" korval_small2 md5sum_small 1.2
goal 7 "mentro small-V2 / md5sum small-V2" mentro_small md5sum_small 1.2
goal 10 "mentro 10M entries / 1M entries" mentro_10M mentro_1M 12
goal 10 "mentro 10M entries, default mask / cp 10M entries" mentro_10M 10M_cp 2.5
floor_rows 10 10M-entries 10M
goal 13 "mentro 64M-V2 in place / without the folder's sync" mentro_in_place mentro_in_place_nosync -
goal 13 "mentro 64M-V2 in place / into another file" mentro_in_place mentro_all_64M_again -
for tool in korval korval_m mentro; do
  shown=${tool/_m/ -m}
  goal 14 "$shown small-V2 written just now / an hour ago, median" "${tool}_fresh" "${tool}_old" 1.2
  goal 14 "$shown small-V2 written just now / an hour ago, 90th percentile" "${tool}_fresh" \
    "${tool}_old" 1.2 90
done

# Peak resident memory in KiB of one run.
rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
echo
echo "| # | peak resident memory | KiB | limit KiB | |"
echo "|---|---|---|---|---|"
memory() {
  local peak verdict
  peak=$(rss "${@:4}")
  verdict=$([ "$peak" -le "$3" ] && echo pass || echo FAIL)
  [ "$verdict" = pass ] || failed=$((failed + 1))
  printf '| %s | %s | %s | %s | %s |\n' "$1" "$2" "$peak" "$3" "$verdict"
}
# korval maps the whole file where it is read whole; mentro streams it.
whole() { echo $(($(stat -c %s "$1") / 1024 + 8192)); }
memory 8 "korval V2" 8192 "$bin/korval" V2.qim
memory 9 "korval -m V1" "$(whole V1.qim)" "$bin/korval" -m V1.qim
memory 9 "korval V1" "$(whole V1.qim)" "$bin/korval" V1.qim
memory 9 "korval -m V2" "$(whole V2.qim)" "$bin/korval" -m V2.qim
# shellcheck disable=SC2086
memory 11 "mentro V2, keeping all" 4096 "$bin/mentro" V2.qim out.qim $keep_all
memory 11 "mentro V2, default mask" 4096 "$bin/mentro" V2.qim out.qim
memory 11 "mentro sparse-V2" 4096 "$bin/mentro" V2-sparse.qim out.qim
memory 11 "mentro 10M entries" 4096 "$bin/mentro" 10M-entries.qim out.qim
# shellcheck disable=SC2086
memory 11 "mentro large, keeping all" 4096 "$bin/mentro" large.qim out.qim $keep_all
memory 11 "mentro large, default mask" 4096 "$bin/mentro" large.qim out.qim

echo
echo "Medians of $rounds interleaved rounds after one warm-up, page cache warm, on $(nproc) cores of" \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); fastest and slowest round" \
  "in brackets."
read -r -a a <<<"$(summary mentro_in_place)"
read -r -a b <<<"$(summary mentro_in_place_nosync)"
echo "The folder's sync after a strip in place costs $(awk -v a="${a[0]}" -v b="${b[0]}" \
  'BEGIN { printf "%.1f", a - b }') ms a run (medians)."
echo "$failed goals not met"
