#!/usr/bin/env bash
# Where the OCR text lands: the share of word boxes (pdftotext -bbox) that lie over ink, on
# linn.pdf moved, cropped and turned, and on a scan stored turned (rotated_skew.pdf).
#   bench/ocr-placement.sh [VELLOMA_COMPRESS]     (default: build/velloma-compress)
# A variant of linn shows the same upright page: its content is moved or turned against the
# box or /Rotate, so a layer that follows the image covers the words in every variant.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
compress=${1:-$here/build/velloma-compress}
corpus=$here/../shared/corpus/ocrmypdf
python=/usr/bin/python3  # Debian's, with pikepdf (an ocrmypdf dependency)
for tool in pdftotext pdftoppm; do
  command -v "$tool" > /dev/null || { echo "ocr-placement.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$compress" ] || { echo "ocr-placement.sh: no $compress" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$python" - "$corpus/linn.pdf" "$work" <<'PY'
import sys, pikepdf
source, work = sys.argv[1], sys.argv[2]
variants = {
    # name: (MediaBox, CropBox or None, Rotate, content prefix)
    "plain": ([0, 0, 612, 792], None, 0, ""),
    "offset": ([200, 300, 812, 1092], None, 0, "1 0 0 1 200 300 cm"),
    "crop": ([0, 0, 612, 792], [50, 100, 562, 700], 0, ""),
    "rotate90": ([0, 0, 792, 612], None, 90, "0 1 -1 0 792 0 cm"),
    "rotate180": ([0, 0, 612, 792], None, 180, "-1 0 0 -1 612 792 cm"),
    "rotate270": ([0, 0, 792, 612], None, 270, "0 -1 1 0 0 612 cm"),
    "crop-offset-rotate90": ([-100, -50, 900, 700], [0, 20, 792, 632], 90, "0 1 -1 0 792 20 cm"),
}
for name, (media, crop, rotate, prefix) in variants.items():
    pdf = pikepdf.open(source)
    page = pdf.pages[0]
    page.obj.MediaBox = pikepdf.Array(media)
    if crop:
        page.obj.CropBox = pikepdf.Array(crop)
    if rotate:
        page.obj.Rotate = rotate
    if prefix:
        page.contents_add(pdf.make_stream(b"q " + prefix.encode() + b"\n"), prepend=True)
        page.contents_add(pdf.make_stream(b"\nQ\n"))
    pdf.save(f"{work}/{name}.pdf")
PY
cp "$corpus/rotated_skew.pdf" "$work/rotated_skew.pdf"

# share.py BBOX_HTML PGM: word boxes with at least 3 % dark pixels, of all word boxes.
cat > "$work/share.py" <<'PY'
import re, sys
boxes = re.findall(r'xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<',
                   open(sys.argv[1], encoding="utf-8").read())
data = open(sys.argv[2], "rb").read()
head = data.split(b"\n", 3)
width, height = map(int, head[1].split())
pixels = head[3]
over = 0
for x0, y0, x1, y1, _ in boxes:
    x0, y0, x1, y1 = (int(float(v)) for v in (x0, y0, x1, y1))
    x1, y1 = min(max(x1, x0 + 1), width), min(max(y1, y0 + 1), height)
    x0, y0 = max(x0, 0), max(y0, 0)
    dark = sum(1 for y in range(y0, y1) for x in range(x0, x1) if pixels[y * width + x] < 128)
    area = max((x1 - x0) * (y1 - y0), 1)
    over += dark >= 0.03 * area
print(f"{len(boxes)} {over / len(boxes):.2f}" if boxes else "0 -")
PY

printf '%-22s %6s %s\n' variant words over_ink
for input in "$work"/{plain,offset,crop,rotate90,rotate180,rotate270,crop-offset-rotate90,rotated_skew}.pdf; do
  name=$(basename "$input" .pdf)
  "$compress" "$input" "$work/$name.ocr.pdf" --preset none --ocr > /dev/null 2>&1
  pdftotext -bbox "$work/$name.ocr.pdf" "$work/$name.html"
  pdftoppm -r 72 -gray -singlefile "$work/$name.ocr.pdf" "$work/$name"
  read -r words share < <("$python" "$work/share.py" "$work/$name.html" "$work/$name.pgm")
  printf '%-22s %6s %s\n' "$name" "$words" "$share"
done
