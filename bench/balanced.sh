#!/usr/bin/env bash
# balanced against its peers, interleaved in one run so load from elsewhere hits every tool
# alike: on a 2,415-page manual against one `qpdf --object-streams=generate
# --compress-streams=y` rewrite, and on the image-heavy corpus files against Ghostscript
# /ebook. The manual is made at bench time from the corpus manual gri.pdf (eight copies and
# its first 135 pages) with qpdf, and removed afterwards. Prints, per input and tool, the
# median and minimum wall time and peak memory of RUNS rounds (default 3), and the ratios
# of the medians. Every velloma output is checked with `qpdf --check`.
#   bench/balanced.sh [CORPUS_DIR]
# BUILD_DIR (default build) holds velloma-compress; BEFORE_BUILD, and any of the folders in
# VARIANTS (space-separated name=folder pairs), run their velloma-compress in each round too,
# for a before/after table from one run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$root/../shared/corpus}
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-3}
[ -x "$build/velloma-compress" ] || { echo "balanced.sh: build $build/velloma-compress first" >&2; exit 2; }
for tool in gs qpdf python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "balanced.sh: $tool is missing" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/velloma-balanced.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$root/bench/long-manual.sh"
make_long_manual "$corpus" "$work/manual.pdf"
echo "manual: $(qpdf --show-npages "$work/manual.pdf") pages, $(stat -c %s "$work/manual.pdf") bytes" >&2
# Files whose size is mostly image data.
image_heavy=(2400dpi 3small blank c02-22 cmyk francais masks multipage poster)

builds=("velloma=$build")
[ -n "${BEFORE_BUILD:-}" ] && builds+=("before=$BEFORE_BUILD")
for variant in ${VARIANTS:-}; do builds+=("$variant"); done

run() {  # group input tool command...
  local group=$1 in=$2 tool=$3 status=0
  shift 3
  # Wall time to the microsecond: several inputs take a few hundredths of a second, where
  # the 10 ms steps of time(1) hide the differences. time(1) still gives the peak memory.
  local start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || status=$?
  local end=$EPOCHREALTIME
  [ "$tool" = qpdf ] && [ "$status" = 3 ] && status=0
  if [ "$status" = 0 ] && [[ $tool != qpdf && $tool != gs-ebook ]]; then
    qpdf --check "$work/out.pdf" >/dev/null 2>&1 || [ $? = 3 ] || status=check
  fi
  echo "$group $(basename "$in" .pdf) $tool $(awk "BEGIN { print $end - $start }") $(tail -1 "$work/time") $(stat -c %s "$work/out.pdf" 2>/dev/null || echo 0) $status" >>"$work/results"
  rm -f "$work/out.pdf"
}

: >"$work/results"
for ((round = 1; round <= runs; round++)); do
  for in in "$work/manual.pdf" "${image_heavy[@]/#/$corpus/ocrmypdf/}"; do
    [ "$in" = "$work/manual.pdf" ] || in=$in.pdf
    group=image-heavy
    [ "$in" = "$work/manual.pdf" ] && group=manual
    for entry in "${builds[@]}"; do
      run $group "$in" "${entry%%=*}" "${entry#*=}/velloma-compress" "$in" "$work/out.pdf" --preset balanced
    done
    if [ $group = manual ]; then
      run $group "$in" qpdf qpdf --object-streams=generate --compress-streams=y "$in" "$work/out.pdf"
    else
      run $group "$in" gs-ebook gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook "-sOutputFile=$work/out.pdf" "$in"
    fi
  done
done

python3 - "$work/results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    group, name, tool, seconds, peak, size, status = line.split()
    rows.setdefault((group, name, tool), []).append((float(seconds), int(peak) / 1024, int(size), status))
def med(key, i=0):
    return statistics.median(r[i] for r in rows[key])
print(f"{'input':12} {'tool':10} {'runs':>4} {'median s':>9} {'min s':>7} {'median MiB':>11} {'min MiB':>8} {'output':>10} {'status':>6}")
for (group, name, tool), runs in rows.items():
    s = [r[0] for r in runs]; m = [r[1] for r in runs]
    bad = [r[3] for r in runs if r[3] != "0"]
    print(f"{name:12} {tool:10} {len(runs):>4} {statistics.median(s):>9.3f} {min(s):>7.3f} "
          f"{statistics.median(m):>11.1f} {min(m):>8.1f} {runs[-1][2]:>10} {bad[0] if bad else 'ok':>6}")
tools = sorted({t for (_, _, t) in rows if t not in ("qpdf", "gs-ebook")})
print()
for tool in tools:
    manual = med(("manual", "manual", tool)) / med(("manual", "manual", "qpdf"))
    names = sorted({n for (g, n, t) in rows if g == "image-heavy"})
    ours = sum(med(("image-heavy", n, tool)) for n in names)
    gs = sum(med(("image-heavy", n, "gs-ebook")) for n in names)
    worst = max(med(("image-heavy", n, tool)) / med(("image-heavy", n, "gs-ebook")) for n in names)
    print(f"{tool:10} manual / qpdf = {manual:.2f}   image-heavy total / gs /ebook = {ours / gs:.3f} "
          f"(worst file {worst:.3f})")
PY
