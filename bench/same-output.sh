#!/usr/bin/env bash
# Runs two builds of velloma-compress over every corpus PDF and compares what they produce:
# the output file (byte for byte apart from the trailer's /ID), every progress event, and the
# result record (apart from its duration) or the error text.
#   bench/same-output.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [CORPUS_DIR] [PRESETS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
before=$1/velloma-compress
after=$2/velloma-compress
corpus=${3:-$root/../shared/corpus}
shift $(( $# < 3 ? $# : 3 ))
presets=("${@:-none maximum balanced quality ultra}")
read -r -a presets <<<"${presets[*]}"
for tool in "$before" "$after"; do
  [ -x "$tool" ] || { echo "same-output.sh: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velloma-same.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The /ID pair is new on every write; the duration differs on every run.
mask() {
  python3 -c '
import re, sys
data = open(sys.argv[1], "rb").read()
sys.stdout.buffer.write(re.sub(rb"/ID\s*\[\s*<[0-9A-Fa-f]*>\s*<[0-9A-Fa-f]*>\s*\]", b"/ID[]", data))' "$1"
}
record() { sed -E 's/"duration":[^,}]*/"duration":-/; s/"outputPath":"[^"]*"/"outputPath":-/' "$1"; }

run() {  # build-binary input preset tag
  local status=0
  "$1" "$2" "$work/$4.pdf" --preset "$3" >"$work/$4.out" 2>"$work/$4.err" || status=$?
  echo "$status" >>"$work/$4.out"
}

same=0 differ=0
while IFS= read -r in; do
  for preset in "${presets[@]}"; do
    rm -f "$work"/a.* "$work"/b.*
    run "$before" "$in" "$preset" a
    run "$after" "$in" "$preset" b
    what=""
    cmp -s <(record "$work/a.out") <(record "$work/b.out") || what+=" record"
    cmp -s "$work/a.err" "$work/b.err" || what+=" events"
    if [ -f "$work/a.pdf" ] || [ -f "$work/b.pdf" ]; then
      if ! [ -f "$work/a.pdf" ] || ! [ -f "$work/b.pdf" ] ||
         ! cmp -s <(mask "$work/a.pdf") <(mask "$work/b.pdf"); then
        what+=" output"
      fi
    fi
    if [ -z "$what" ]; then
      same=$((same + 1))
    else
      differ=$((differ + 1))
      echo "DIFFERS ${in#"$corpus"/} $preset:$what"
    fi
  done
done < <(find "$corpus" -name '*.pdf' | sort)
echo "$same same, $differ different"
[ "$differ" = 0 ]
