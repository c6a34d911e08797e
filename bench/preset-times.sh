#!/usr/bin/env bash
# The engine's own speed, build against build: balanced and ultra on the largest corpus files
# and on a file of eight 2400 x 3000 pages of random RGB (173 MB, raw samples), each run of the
# one build followed by the same run of the other, their order turning each round; the medians
# of wall time and peak memory per file and preset.
#   bench/preset-times.sh OLD_BUILD NEW_BUILD [ROUNDS]   (ROUNDS defaults to 3)
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: bench/preset-times.sh OLD_BUILD NEW_BUILD [ROUNDS]" >&2; exit 2; }
old=$1 new=$2 rounds=${3:-3}
corpus=$(cd "$(dirname "$0")/../../shared/corpus/ocrmypdf" && pwd)
for build in "$old" "$new"; do
  [ -x "$build/velloma-compress" ] || { echo "preset-times.sh: build $build first" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/velloma-preset-times.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work/noise.pdf" <<'PY'
import random, sys
width, height, pages = 2400, 3000, 8
rng = random.Random(26)
out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
offsets = []
def obj(body):
    offsets.append(len(out))
    out.extend(b"%d 0 obj\n" % len(offsets) + body + b"\nendobj\n")
obj(b"<< /Type /Catalog /Pages 2 0 R >>")
obj(b"<< /Type /Pages /Count %d /Kids [%s] >>" %
    (pages, b" ".join(b"%d 0 R" % (3 + 3 * p) for p in range(pages))))
content = b"q 576 0 0 720 0 0 cm /Im0 Do Q"
for p in range(pages):
    first = 3 + 3 * p
    obj(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 576 720] /Resources "
        b"<< /XObject << /Im0 %d 0 R >> >> /Contents %d 0 R >>" % (first + 2, first + 1))
    obj(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
    samples = rng.randbytes(width * height * 3)
    obj(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
        b"/BitsPerComponent 8 /Length %d >>\nstream\n" % (width, height, len(samples)) +
        samples + b"\nendstream")
xref = len(out)
out.extend(b"xref\n0 %d\n0000000000 65535 f \n" % (len(offsets) + 1))
for o in offsets:
    out.extend(b"%010d 00000 n \n" % o)
out.extend(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(offsets) + 1, xref))
open(sys.argv[1], "wb").write(out)
PY

files=("$work/noise.pdf" "$corpus/multipage.pdf" "$corpus/cmyk.pdf" "$corpus/blank.pdf"
  "$corpus/poster.pdf" "$corpus/francais.pdf" "$corpus/enormous.pdf")
run() {  # build preset input -> "seconds peak_kb"
  /usr/bin/time -f "%e %M" -o "$work/time" "$1/velloma-compress" "$3" "$work/out.pdf" \
    --preset "$2" >/dev/null 2>&1 || { echo "preset-times.sh: $1 failed on $3 ($2)" >&2; exit 1; }
  cat "$work/time"
}
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR + 1) / 2)]}'; }

printf "%-16s %-9s %10s %10s %8s   %10s %10s\n" file preset old_s new_s new/old old_MB new_MB
for file in "${files[@]}"; do
  for preset in balanced ultra; do
    : >"$work/old" && : >"$work/new"
    for ((r = 0; r < rounds; r++)); do
      if ((r % 2 == 0)); then
        run "$old" "$preset" "$file" >>"$work/old"
        run "$new" "$preset" "$file" >>"$work/new"
      else
        run "$new" "$preset" "$file" >>"$work/new"
        run "$old" "$preset" "$file" >>"$work/old"
      fi
    done
    o=$(awk '{print $1}' "$work/old" | median) n=$(awk '{print $1}' "$work/new" | median)
    om=$(awk '{print $2}' "$work/old" | median) nm=$(awk '{print $2}' "$work/new" | median)
    printf "%-16s %-9s %10s %10s %8s   %10d %10d\n" "$(basename "$file")" "$preset" "$o" "$n" \
      "$(awk -v o="$o" -v n="$n" 'BEGIN {if (o > 0) printf "%.2f", n / o; else print "-"}')" \
      $((om / 1024)) $((nm / 1024))
  done
done
