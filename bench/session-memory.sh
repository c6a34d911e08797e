#!/usr/bin/env bash
# What the desktop program gives back after long use: ten batches of eight files (a 173 MB file
# of random-RGB pages, five corpus files, two encrypted ones) with OCR off, then a minute idle;
# the idle program's resident, anonymous and huge-page memory and each batch's time. Each round
# runs every build once, their order turning each round, so the builds are interleaved.
#   bench/session-memory.sh [ROUNDS] BUILD_DIR...   (ROUNDS defaults to 3)
# This tree's e2e_tests drives the session (BUILD_DIR, default build; an automation build);
# each build's own program (an automation build too) is the one that runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=3
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
  rounds=$1
  shift
fi
[ $# -gt 0 ] || { echo "usage: bench/session-memory.sh [ROUNDS] BUILD_DIR..." >&2; exit 2; }
builds=()
for build in "$@"; do
  build=$(cd "$build" && pwd)
  [ -x "$build/velloma" ] || { echo "session-memory.sh: build $build/velloma first" >&2; exit 2; }
  builds+=("$build")
done
tests=$(cd "${BUILD_DIR:-$root/build}/tests" && pwd)
driver=$tests/e2e_tests
[ -x "$driver" ] || { echo "session-memory.sh: build $driver first" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/velloma-session-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One session of the build: "resident_kib anonymous_kib huge_kib batches_s" on standard output.
session() {
  local log=$work/session.log
  (cd "$tests" && VELLOMA_E2E_PROGRAM=$1/velloma "$driver" \
    --gtest_also_run_disabled_tests --gtest_filter=LongSession.DISABLED_MemoryAfterTenBatches) \
    >"$log" 2>&1 || { echo "session-memory.sh: the session with $1 failed:" >&2; tail -20 "$log" >&2; exit 1; }
  grep -o 'batch [0-9]* took [0-9.]* s' "$log" | awk '{print $4}' | paste -sd' ' >"$work/batches"
  local total end
  total=$(tr ' ' '\n' <"$work/batches" | awk '{t += $1} END {printf "%.1f", t}')
  end=$(grep -o 'at the end [0-9]* KiB resident, [0-9]* KiB anonymous, [0-9]* KiB huge' "$log" |
    awk '{print $4, $7, $10}')
  echo "$end $total"
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR + 1) / 2)]}'; }
mb() { awk -v k="$1" 'BEGIN {printf "%.0f", k * 1024 / 1e6}'; }  # KiB -> MB

printf "%-6s %-40s %12s %12s %12s %10s   %s\n" round build resident_MB anonymous_MB huge_MB \
  batches_s "each batch (s)"
for ((r = 1; r <= rounds; r++)); do
  order=("${builds[@]}")
  if ((r % 2 == 0)); then  # turn the order each round
    order=()
    for ((i = ${#builds[@]} - 1; i >= 0; i--)); do order+=("${builds[i]}"); done
  fi
  for build in "${order[@]}"; do
    read -r resident anonymous huge total < <(session "$build")
    echo "$build $resident $anonymous $huge $total" >>"$work/results"
    printf "%-6s %-40s %12s %12s %12s %10s   %s\n" "$r" "$build" "$(mb "$resident")" \
      "$(mb "$anonymous")" "$(mb "$huge")" "$total" "$(cat "$work/batches")"
  done
done
echo "medians:"
for build in "${builds[@]}"; do
  rows=$(awk -v b="$build" '$1 == b' "$work/results")
  printf "%-6s %-40s %12s %12s %12s %10s\n" median "$build" \
    "$(mb "$(awk '{print $2}' <<<"$rows" | median)")" \
    "$(mb "$(awk '{print $3}' <<<"$rows" | median)")" \
    "$(mb "$(awk '{print $4}' <<<"$rows" | median)")" \
    "$(awk '{print $5}' <<<"$rows" | median)"
done
