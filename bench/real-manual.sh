#!/usr/bin/env bash
# balanced on a long manual written the way real ones are (thousands of pages, nearly every
# object inside object streams) against one `qpdf IN OUT` rewrite, interleaved in one run so
# load from elsewhere hits both alike. The manual is R's 2,415-page LaTeX reference manual
# (refman.pdf of Debian's r-doc-pdf, fetched with apt-get download into a scratch folder,
# never installed or kept), or MANUAL=path; when apt cannot fetch it, the bench manual of
# long-manual.sh made from separate copies and written once more with
# `qpdf --object-streams=generate`.
# Prints per tool the median and minimum wall time and peak memory of RUNS pairs (default 5)
# and the ratios of the medians, also for velloma-two-passes (balanced's two QPDF rewrites and
# nothing else: the part that fixes the bytes, and how far a busy machine moves it); with CALLGRIND=1 also one callgrind run of each tool, whose
# instruction counts do not move with the machine's load. Every velloma output is checked
# with `qpdf --check`; with BEFORE_BUILD its bytes are compared with the before build's
# (/ID apart).
#   bench/real-manual.sh [CORPUS_DIR]
# BUILD_DIR (default build) holds velloma-compress; BEFORE_BUILD runs in each round too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$root/../shared/corpus}
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-5}
[ -x "$build/velloma-compress" ] || { echo "real-manual.sh: build $build/velloma-compress first" >&2; exit 2; }
for tool in qpdf python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "real-manual.sh: $tool is missing" >&2; exit 2; }
done
if [ "${CALLGRIND:-0}" = 1 ] && ! command -v valgrind >/dev/null; then
  echo "real-manual.sh: valgrind is missing" >&2
  exit 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/velloma-real-manual.XXXXXX")
trap 'rm -rf "$work"' EXIT

manual=$work/manual.pdf
if [ -n "${MANUAL:-}" ]; then
  cp "$MANUAL" "$manual"
elif (cd "$work" && apt-get download r-doc-pdf >/dev/null 2>&1); then
  dpkg-deb -x "$work"/r-doc-pdf_*.deb "$work/deb"
  cp "$work/deb/usr/share/R/doc/manual/refman.pdf" "$manual"
  rm -rf "$work/deb" "$work"/r-doc-pdf_*.deb
else
  echo "real-manual.sh: r-doc-pdf could not be fetched; using the bench manual in object streams" >&2
  source "$root/bench/long-manual.sh"
  make_separate_manual "$corpus" "$work/flat.pdf"
  qpdf --object-streams=generate "$work/flat.pdf" "$manual"
  rm -f "$work/flat.pdf"
fi
echo "manual: $(qpdf --show-npages "$manual") pages, $(stat -c %s "$manual") bytes," \
  "$(qpdf --show-xref "$manual" | wc -l) objects, $(qpdf --show-xref "$manual" | grep -c ': compressed') in object streams" >&2

builds=("velloma=$build")
[ -n "${BEFORE_BUILD:-}" ] && builds+=("before=$BEFORE_BUILD")
two_passes=$build/velloma-two-passes
[ -x "$two_passes" ] || { echo "real-manual.sh: build $two_passes first" >&2; exit 2; }

mask() {
  python3 -c '
import re, sys
data = open(sys.argv[1], "rb").read()
sys.stdout.buffer.write(re.sub(rb"/ID\s*\[\s*<[0-9A-Fa-f]*>\s*<[0-9A-Fa-f]*>\s*\]", b"/ID[]", data))' "$1"
}

run() {  # tool command...
  local tool=$1 status=0
  shift
  local start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || status=$?
  local end=$EPOCHREALTIME
  [ "$tool" = qpdf ] && [ "$status" = 3 ] && status=0
  if [ "$status" = 0 ] && [ "$tool" != qpdf ] && [ "$tool" != two-passes ]; then
    qpdf --check "$work/out.pdf" >/dev/null 2>&1 || [ $? = 3 ] || status=check
    if [ "$tool" = before ]; then
      mask "$work/out.pdf" >"$work/before.masked"
    elif [ -n "${BEFORE_BUILD:-}" ]; then
      mask "$work/out.pdf" >"$work/velloma.masked"
    fi
  fi
  echo "$tool $(awk "BEGIN { print $end - $start }") $(tail -1 "$work/time") $(stat -c %s "$work/out.pdf" 2>/dev/null || echo 0) $status" >>"$work/results"
  rm -f "$work/out.pdf"
}

: >"$work/results"
for ((round = 1; round <= runs; round++)); do
  for entry in "${builds[@]}"; do
    run "${entry%%=*}" "${entry#*=}/velloma-compress" "$manual" "$work/out.pdf" --preset balanced
  done
  run two-passes "$two_passes" "$manual" "$work/out.pdf"
  run qpdf qpdf "$manual" "$work/out.pdf"
done
if [ -n "${BEFORE_BUILD:-}" ]; then
  if cmp -s "$work/before.masked" "$work/velloma.masked"; then
    echo "output: the same bytes as the before build (/ID apart)"
  else
    echo "output: DIFFERS from the before build"
  fi
fi

if [ "${CALLGRIND:-0}" = 1 ]; then
  : >"$work/instructions"
  callgrind() {  # tool command...
    local tool=$1
    shift
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" >/dev/null 2>&1 ||
      [ "$tool" = qpdf ]
    echo "$tool $(awk '/^(summary|totals):/ { print $2; exit }' "$work/callgrind.out")" >>"$work/instructions"
    rm -f "$work/callgrind.out" "$work/out.pdf"
  }
  for entry in "${builds[@]}"; do
    callgrind "${entry%%=*}" "${entry#*=}/velloma-compress" "$manual" "$work/out.pdf" --preset balanced
  done
  callgrind two-passes "$two_passes" "$manual" "$work/out.pdf"
  callgrind qpdf qpdf "$manual" "$work/out.pdf"
fi

python3 - "$work/results" "$work/instructions" <<'PY'
import os, statistics, sys
rows = {}
for line in open(sys.argv[1]):
    tool, seconds, peak, size, status = line.split()
    rows.setdefault(tool, []).append((float(seconds), int(peak) / 1024, int(size), status))
print(f"{'tool':10} {'runs':>4} {'median s':>9} {'min s':>7} {'median MiB':>11} {'min MiB':>8} {'output':>10} {'status':>6}")
for tool, runs in rows.items():
    s = [r[0] for r in runs]; m = [r[1] for r in runs]
    bad = [r[3] for r in runs if r[3] != "0"]
    print(f"{tool:10} {len(runs):>4} {statistics.median(s):>9.3f} {min(s):>7.3f} "
          f"{statistics.median(m):>11.1f} {min(m):>8.1f} {runs[-1][2]:>10} {bad[0] if bad else 'ok':>6}")
instructions = {}
if os.path.exists(sys.argv[2]):
    for line in open(sys.argv[2]):
        tool, count = line.split()
        instructions[tool] = int(count)
print()
q = rows["qpdf"]
for tool, runs in rows.items():
    if tool == "qpdf":
        continue
    line = (f"{tool:10} wall / qpdf = {statistics.median(r[0] for r in runs) / statistics.median(r[0] for r in q):.2f}"
            f"   peak / qpdf = {statistics.median(r[1] for r in runs) / statistics.median(r[1] for r in q):.2f}")
    if tool in instructions and "qpdf" in instructions:
        line += (f"   instructions {instructions[tool] / 1e9:.2f} G / qpdf {instructions['qpdf'] / 1e9:.2f} G"
                 f" = {instructions[tool] / instructions['qpdf']:.2f}")
    print(line)
PY
