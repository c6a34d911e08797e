#!/usr/bin/env bash
# OCR speed, memory and recall: velloma-compress --preset none --ocr against ocrmypdf with all
# cores, on the same scanned files, runs interleaved (velloma, ocrmypdf, velloma, ...) so load
# from elsewhere on the machine hits both alike.
#   bench/ocr.sh [BUILD_DIR [BASELINE_BUILD_DIR]]     (default: build; RUNS=3 pairs)
# FILES="gri-scan linn" runs only those of the files (linn skew cardinal c02-22 francais
# gri-scan).
# With a baseline (an older build's folder holding velloma-compress), it runs in the same
# interleaving, for a before/after table from one run.
# Prints per file: median wall seconds of each tool, ocrmypdf / velloma (above 1: velloma is
# faster), peak memory in MiB (velloma: its own process; ocrmypdf: its largest process,
# tesseract included), and word recall. Recall is measured against the page's known text
# where there is one (linn.txt; pdftotext of the gri.pdf pages the 12-page scan is made from);
# for the other scans, where nothing knows the true text, each tool is measured against the
# other's words. The second recall column (j%) reads the reference as a reader does: a word
# broken by a hyphen at a line end counts whole (pdftotext joins such words itself where it
# sees one block, as on the born-digital gri.pdf).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
baseline=${2:-}
runs=${RUNS:-3}
corpus=$here/../shared/corpus
compress=$build/velloma-compress
for tool in ocrmypdf img2pdf pdftoppm pdftotext python3; do
  command -v "$tool" > /dev/null || { echo "ocr.sh: $tool is missing (scripts/deps/ocr.txt)" >&2; exit 1; }
done
[ -x "$compress" ] || { echo "ocr.sh: build velloma-compress first ($compress)" >&2; exit 1; }
[ -z "$baseline" ] || [ -x "$baseline/velloma-compress" ] || { echo "ocr.sh: no $baseline/velloma-compress" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A multi-page scan: twelve text pages of gri.pdf rendered at 300 DPI and wrapped as images.
gri_first=20 gri_last=31
pdftoppm -r 300 -gray -png -f $gri_first -l $gri_last "$corpus/debian/gri.pdf" "$work/gri"
img2pdf --imgsize 300dpi -o "$work/gri-scan.pdf" "$work"/gri-*.png
pdftotext -f $gri_first -l $gri_last "$corpus/debian/gri.pdf" "$work/gri-scan.ref.txt"
cp "$corpus/ocrmypdf/linn.txt" "$work/linn.ref.txt"

# measure.py OUT COMMAND...: runs the command, appends "wall own_peak tree_peak" (seconds,
# MiB) to OUT. own_peak is the process's own high-water mark, read from /proc while it runs;
# tree_peak is the largest process of its tree (wait4's ru_maxrss).
cat > "$work/measure.py" <<'PY'
import os, subprocess, sys, time
out, command = sys.argv[1], sys.argv[2:]
start = time.monotonic()
child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
own = 0
while True:
    pid, status, usage = os.wait4(child.pid, os.WNOHANG)
    if pid:
        break
    try:
        for line in open(f"/proc/{child.pid}/status"):
            if line.startswith("VmHWM:"):
                own = max(own, int(line.split()[1]))
    except OSError:
        pass
    time.sleep(0.02)
wall = time.monotonic() - start
with open(out, "a") as f:
    f.write(f"{wall:.3f} {own / 1024:.0f} {usage.ru_maxrss / 1024:.0f}\n")
PY

# recall.py REF GOT [joined]: share of REF's words (multiset, lower case, letters and digits)
# in GOT; with "joined", REF's words broken at a line end ("func-", "tion") count whole.
cat > "$work/recall.py" <<'PY'
import collections, re, sys
def joined(text):
    def join(m):
        return m.group(1) + m.group(2) if m.group(2).islower() else m.group(0)
    return re.sub(r"([^\W\d_])-\n\s*([^\W\d_])", join, text)
def words(path, join=False):
    text = open(path, encoding="utf-8", errors="replace").read()
    if join:
        text = joined(text)
    return collections.Counter(re.findall(r"[^\W_]{2,}", text.lower()))
ref, got = words(sys.argv[1], len(sys.argv) > 3), words(sys.argv[2])
total = sum(ref.values())
print(f"{100 * sum(min(n, got[w]) for w, n in ref.items()) / total:.1f}" if total else "-")
PY

# median.py FILE COLUMN: the median of a column (1-based) of measure.py's lines.
cat > "$work/median.py" <<'PY'
import statistics, sys
values = [float(line.split()[int(sys.argv[2]) - 1]) for line in open(sys.argv[1])]
print(f"{statistics.median(values):.{sys.argv[3] if len(sys.argv) > 3 else 2}f}")
PY
median() { python3 "$work/median.py" "$@"; }

tools="velloma ocrmypdf"
[ -z "$baseline" ] || tools="baseline $tools"
run_tool() {  # TOOL INPUT OUTPUT
  case $1 in
    velloma) python3 "$work/measure.py" "$work/$name.$1.times" "$compress" "$2" "$3" --preset none --ocr ;;
    baseline) python3 "$work/measure.py" "$work/$name.$1.times" "$baseline/velloma-compress" "$2" "$3" --preset none --ocr ;;
    ocrmypdf) python3 "$work/measure.py" "$work/$name.$1.times" ocrmypdf --skip-text --output-type pdf \
      --optimize 0 --jobs "$(nproc)" --quiet "$2" "$3" ;;
  esac
}

printf '%-12s %5s' file pages
for tool in $tools; do printf ' %10s' "${tool}_s"; done
printf ' %7s' ratio
for tool in $tools; do printf ' %9s' "${tool}_MiB"; done
for tool in $tools; do printf ' %9s' "${tool}_%"; done
for tool in $tools; do printf ' %9s' "${tool}_j%"; done
printf ' %s\n' recall_against
inputs=()
for input in "$corpus"/ocrmypdf/{linn,skew,cardinal,c02-22,francais}.pdf "$work/gri-scan.pdf"; do
  name=$(basename "$input" .pdf)
  if [ -z "${FILES:-}" ] || [[ " $FILES " == *" $name "* ]]; then inputs+=("$input"); fi
done
for input in "${inputs[@]}"; do
  name=$(basename "$input" .pdf)
  pages=$(pdfinfo "$input" | awk '/^Pages:/ {print $2}')
  for _ in $(seq "$runs"); do
    for tool in $tools; do
      rm -f "$work/$name.$tool.pdf"
      run_tool "$tool" "$input" "$work/$name.$tool.pdf"
    done
  done
  for tool in $tools; do pdftotext "$work/$name.$tool.pdf" "$work/$name.$tool.txt"; done
  printf '%-12s %5s' "$name" "$pages"
  for tool in $tools; do printf ' %10s' "$(median "$work/$name.$tool.times" 1)"; done
  printf ' %7s' "$(python3 -c "print(f'{$(median "$work/$name.ocrmypdf.times" 1 3) / $(median "$work/$name.velloma.times" 1 3):.2f}')")"
  for tool in $tools; do
    column=2
    [ "$tool" = ocrmypdf ] && column=3
    printf ' %9s' "$(median "$work/$name.$tool.times" $column 0)"
  done
  for join in "" joined; do
    for tool in $tools; do
      if [ -f "$work/$name.ref.txt" ]; then
        printf ' %9s' "$(python3 "$work/recall.py" "$work/$name.ref.txt" "$work/$name.$tool.txt" $join)"
      elif [ "$tool" = ocrmypdf ]; then
        printf ' %9s' "$(python3 "$work/recall.py" "$work/$name.velloma.txt" "$work/$name.ocrmypdf.txt" $join)"
      else
        printf ' %9s' "$(python3 "$work/recall.py" "$work/$name.ocrmypdf.txt" "$work/$name.$tool.txt" $join)"
      fi
    done
  done
  if [ -f "$work/$name.ref.txt" ]; then printf ' %s\n' "known text"; else printf ' %s\n' "each other"; fi
done

# Output sizes of the last runs (what the text layer adds).
printf '\n%-12s %10s' file input_KB
for tool in $tools; do printf ' %11s' "${tool}_KB"; done
printf '\n'
for input in "${inputs[@]}"; do
  name=$(basename "$input" .pdf)
  printf '%-12s %10s' "$name" "$(( $(stat -c %s "$input") / 1024 ))"
  for tool in $tools; do printf ' %11s' "$(( $(stat -c %s "$work/$name.$tool.pdf") / 1024 ))"; done
  printf '\n'
done
