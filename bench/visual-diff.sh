#!/usr/bin/env bash
# Renders INPUT and OUTPUT with pdftoppm at 50 DPI and prints, per page, the mean absolute
# difference of the RGB samples (0 = identical, 255 = inverted white on black). A
# re-encoded page should stay within a few units; an inverted or colour-shifted image shows
# as a jump.
#   bench/visual-diff.sh INPUT OUTPUT
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: bench/visual-diff.sh INPUT OUTPUT" >&2; exit 2; }
for tool in pdftoppm python3; do
  command -v "$tool" >/dev/null || { echo "visual-diff.sh: $tool is missing" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/velloma-visual-diff.XXXXXX")
trap 'rm -rf "$work"' EXIT
pdftoppm -r 50 "$1" "$work/a"
pdftoppm -r 50 "$2" "$work/b"
python3 - "$work" <<'PY'
import glob, os, sys

def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos:pos + width * height * 3]

work = sys.argv[1]
a_pages = sorted(glob.glob(os.path.join(work, "a-*.ppm")))
b_pages = sorted(glob.glob(os.path.join(work, "b-*.ppm")))
if len(a_pages) != len(b_pages):
    print(f"page count differs: {len(a_pages)} vs {len(b_pages)}")
    sys.exit(1)
worst = 0.0
for number, (a, b) in enumerate(zip(a_pages, b_pages), start=1):
    aw, ah, ad = read_ppm(a)
    bw, bh, bd = read_ppm(b)
    if (aw, ah) != (bw, bh):
        print(f"page {number}: size differs ({aw}x{ah} vs {bw}x{bh})")
        worst = 255.0
        continue
    diff = sum(abs(x - y) for x, y in zip(ad, bd)) / max(1, len(ad))
    worst = max(worst, diff)
    print(f"page {number}: {diff:.2f}")
print(f"worst: {worst:.2f}")
PY
