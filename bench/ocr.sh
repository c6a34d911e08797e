#!/usr/bin/env bash
# OCR speed and recall: velloma-compress --preset none --ocr against ocrmypdf, both run here
# on the same scanned files one after the other.
#   bench/ocr.sh [BUILD_DIR]     (default: build)
# Prints per file: wall seconds of each, their ratio (ocrmypdf / velloma, above 1 means
# velloma is faster), and word recall. Recall is measured against the page's known text where
# there is one (linn.txt; pdftotext of the gri.pdf pages the multi-page scan is made from);
# for the other scans, where nothing knows the true text, each tool is measured against the
# other's words.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
corpus=$here/../shared/corpus
compress=$build/velloma-compress
for tool in ocrmypdf img2pdf pdftoppm pdftotext python3; do
  command -v "$tool" > /dev/null || { echo "ocr.sh: $tool is missing (scripts/deps/ocr.txt)" >&2; exit 1; }
done
[ -x "$compress" ] || { echo "ocr.sh: build velloma-compress first ($compress)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A multi-page scan: eight text pages of gri.pdf rendered at 300 DPI and wrapped as images.
gri_first=20 gri_last=27
pdftoppm -r 300 -gray -png -f $gri_first -l $gri_last "$corpus/debian/gri.pdf" "$work/gri"
img2pdf --imgsize 300dpi -o "$work/gri-scan.pdf" "$work"/gri-*.png
pdftotext -f $gri_first -l $gri_last "$corpus/debian/gri.pdf" "$work/gri-scan.ref.txt"
cp "$corpus/ocrmypdf/linn.txt" "$work/linn.ref.txt"

seconds() { python3 -c 'import time; print(f"{time.monotonic():.3f}")'; }

# recall.py REF GOT: share of REF's words (multiset, lower case, letters and digits) in GOT.
cat > "$work/recall.py" <<'PY'
import collections, re, sys
def words(path):
    text = open(path, encoding="utf-8", errors="replace").read().lower()
    return collections.Counter(re.findall(r"[^\W_]{2,}", text))
ref, got = words(sys.argv[1]), words(sys.argv[2])
total = sum(ref.values())
print(f"{100 * sum(min(n, got[w]) for w, n in ref.items()) / total:.1f}" if total else "-")
PY

printf '%-14s %6s %10s %10s %7s %10s %10s %s\n' file pages velloma_s ocrmypdf_s ratio velloma_% ocrmypdf_% recall_against
for input in "$corpus"/ocrmypdf/{linn,skew,cardinal,c02-22,francais}.pdf "$work/gri-scan.pdf"; do
  name=$(basename "$input" .pdf)
  pages=$(pdfinfo "$input" | awk '/^Pages:/ {print $2}')
  start=$(seconds)
  "$compress" "$input" "$work/$name.velloma.pdf" --preset none --ocr > /dev/null 2> "$work/$name.velloma.log"
  velloma_s=$(python3 -c "print(f'{$(seconds) - $start:.2f}')")
  start=$(seconds)
  ocrmypdf --skip-text --output-type pdf --optimize 0 --jobs "$(nproc)" --quiet \
    "$input" "$work/$name.ocrmypdf.pdf" 2> "$work/$name.ocrmypdf.log"
  ocrmypdf_s=$(python3 -c "print(f'{$(seconds) - $start:.2f}')")
  pdftotext "$work/$name.velloma.pdf" "$work/$name.velloma.txt"
  pdftotext "$work/$name.ocrmypdf.pdf" "$work/$name.ocrmypdf.txt"
  if [ -f "$work/$name.ref.txt" ]; then
    ours=$(python3 "$work/recall.py" "$work/$name.ref.txt" "$work/$name.velloma.txt")
    theirs=$(python3 "$work/recall.py" "$work/$name.ref.txt" "$work/$name.ocrmypdf.txt")
    against="known text"
  else
    ours=$(python3 "$work/recall.py" "$work/$name.ocrmypdf.txt" "$work/$name.velloma.txt")
    theirs=$(python3 "$work/recall.py" "$work/$name.velloma.txt" "$work/$name.ocrmypdf.txt")
    against="each other"
  fi
  ratio=$(python3 -c "print(f'{$ocrmypdf_s / $velloma_s:.2f}')")
  printf '%-14s %6s %10s %10s %7s %10s %10s %s\n' "$name" "$pages" "$velloma_s" "$ocrmypdf_s" "$ratio" "$ours" "$theirs" "$against"
done
