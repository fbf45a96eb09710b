#!/usr/bin/env bash
# Builds the fuzzers with clang and runs each for SECONDS (default 60) on a
# seed corpus made by the project's own fixture code, all three at once.
# Crashes are kept in fuzz/artifacts/ and fail the run.
#   fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build="build-fuzz"  # the fuzz preset's
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/make_fixtures" "$work/seeds"
mkdir -p fuzz/artifacts
pids=()
for harness in korval md5 strip; do
  mkdir -p "$work/corpus-$harness"
  "$build/bin/${harness}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="fuzz/artifacts/$harness-" -rss_limit_mb=2048 \
    "$work/corpus-$harness" "$work/seeds/$harness" >"$work/$harness.log" 2>&1 &
  pids+=($!)
done
status=0
for i in 0 1 2; do
  harness=$(echo korval md5 strip | cut -d' ' -f$((i + 1)))
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
  # The last status line and the final statistics.
  last=$(grep -E '^#[0-9]+' "$work/$harness.log" | tail -n 1 || true)
  execs=$(grep -E 'stat::number_of_executed_units' "$work/$harness.log" | awk '{print $2}')
  speed=$(grep -E 'stat::average_exec_per_sec' "$work/$harness.log" | awk '{print $2}')
  echo "$harness: $result; executions $execs, $speed per second; $last"
  [ "$result" = ok ] || tail -n 40 "$work/$harness.log"
done
exit $status
