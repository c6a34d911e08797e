#!/usr/bin/env bash
# The desktop program's soak: one session of single-file jobs and dialogs, then the batch of five
# corpus files, a broken file, two encrypted ones and a 173 MB file of random-RGB pages, ten
# times, 30 s idle between summaries and 90 s after the last. The program must still be running
# and answering after each one; the figures printed are each batch's time and the idle
# program's resident memory after it.
#   bench/long-session.sh [BUSY_LOOPS]     (BUILD_DIR defaults to build; an automation build)
# FILTER=LongSession.DISABLED_TheProgramOutlives* runs the shorter session with one batch.
# BUSY_LOOPS spinning shells (default 0) load the machine meanwhile and are stopped at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
tests=$build/tests/e2e_tests
[ -x "$tests" ] || { echo "long-session.sh: build $tests first" >&2; exit 2; }
busy=()
trap '[ ${#busy[@]} -eq 0 ] || kill "${busy[@]}"' EXIT
for _ in $(seq "${1:-0}"); do
  (while :; do :; done) &
  busy+=($!)
done
cd "$build/tests"
"$tests" --gtest_also_run_disabled_tests --gtest_filter="${FILTER:-LongSession.DISABLED_TenLargeBatchesInOneSession}"
