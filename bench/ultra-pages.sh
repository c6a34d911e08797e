#!/usr/bin/env bash
# Peak memory and wall time of ultra (150 DPI) on a long document, interleaved in one run with
# Ghostscript's pdfimage24 device at the same resolution: median and minimum of RUNS rounds
# (default 3). The document, 2,415 pages, is made at bench time from the corpus manual
# gri.pdf (eight copies and its first 135 pages) with qpdf, and removed afterwards; so is a
# second one of the same pages that shares nothing between the copies (six times the bytes),
# to show how memory grows with the input's size; INPUTS may add "objstm", that second one
# rewritten with `qpdf --object-streams=generate` as real long manuals are written (almost
# every object inside an object stream), or name the inputs to run. With
# BEFORE_BUILD set to another build folder, that build's velloma-compress runs in each round
# too, for a before/after comparison. Every velloma output is checked with `qpdf --check`
# (minutes per output: CHECK=0 skips it for quick memory figures).
#   bench/ultra-pages.sh [CORPUS_DIR]      (BUILD_DIR defaults to build; PEER=0 skips gs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$root/../shared/corpus}
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-3}
compress=$build/velloma-compress
[ -x "$compress" ] || { echo "ultra-pages.sh: build $compress first" >&2; exit 2; }
for tool in gs qpdf python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "ultra-pages.sh: $tool is missing" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/velloma-ultra-pages.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$root/bench/long-manual.sh"
read -r -a inputs <<<"${INPUTS:-manual separate}"
make_long_manual "$corpus" "$work/manual.pdf"
make_separate_manual "$corpus" "$work/separate.pdf"
[[ " ${inputs[*]} " == *" objstm "* ]] &&
  qpdf --object-streams=generate "$work/separate.pdf" "$work/objstm.pdf"
for input in "${inputs[@]}"; do
  echo "$input: $(qpdf --show-npages "$work/$input.pdf") pages, $(stat -c %s "$work/$input.pdf") bytes" >&2
done

tools=(velloma)
[ -n "${BEFORE_BUILD:-}" ] && tools+=(before)
[ "${PEER:-1}" = 1 ] && tools+=(gs-pdfimage24)
: >"$work/results"
for ((round = 1; round <= runs; round++)); do
  for input in "${inputs[@]}"; do
    in=$work/$input.pdf
    for tool in "${tools[@]}"; do
      out=$work/out.pdf
      case $tool in
        velloma) cmd=("$compress" "$in" "$out" --preset ultra) ;;
        before) cmd=("$BEFORE_BUILD/velloma-compress" "$in" "$out" --preset ultra) ;;
        gs-pdfimage24) cmd=(gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfimage24 -r150 "-sOutputFile=$out" "$in") ;;
      esac
      status=0
      /usr/bin/time -f "%e %M" -o "$work/time" "${cmd[@]}" >/dev/null 2>"$work/stderr" || status=$?
      if [ "$status" = 0 ] && [ "$tool" != gs-pdfimage24 ] && [ "${CHECK:-1}" = 1 ]; then
        qpdf --check "$out" >/dev/null 2>&1 || [ $? = 3 ] || status=check
      fi
      echo "$input/$tool $(tail -1 "$work/time") $(stat -c %s "$out" 2>/dev/null || echo 0) $status" >>"$work/results"
      rm -f "$out"
    done
  done
done

python3 - "$work/results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    tool, seconds, peak, size, status = line.split()
    rows.setdefault(tool, []).append((float(seconds), int(peak) / 1024, int(size), status))
print(f"{'input/tool':24} {'runs':>4} {'median s':>9} {'min s':>7} {'median peak MiB':>16} {'min peak MiB':>13} {'output MB':>10} {'status':>7}")
for tool, runs in rows.items():
    seconds = [r[0] for r in runs]
    peaks = [r[1] for r in runs]
    print(f"{tool:24} {len(runs):>4} {statistics.median(seconds):>9.2f} {min(seconds):>7.2f} "
          f"{statistics.median(peaks):>16.1f} {min(peaks):>13.1f} {runs[0][2] / 1e6:>10.1f} "
          f"{','.join(sorted({r[3] for r in runs})):>7}")
PY
