#!/usr/bin/env bash
# Peak memory and wall time of ultra on pages that are hard to render, interleaved with a peer
# (median of RUNS pairs, default 3):
#   indexed-ccitt  a Letter page showing hugemono.pdf's 35000 x 35000 CCITT scan through a
#                  one-bit indexed colour space, at 30 DPI, against pdftoppm -r 30;
#   hugemono-30    hugemono.pdf (8400 x 8400 points) at 30 DPI, against pdftoppm -r 30;
#   hugemono-150   the same at 150 DPI: a bitmap of 1.2 GB, drawn in bands, against
#                  Ghostscript's pdfimage24 device at -r150;
#   endless        (with ENDLESS=1) a 2 KB page whose forms fill a square 100^6 times, which
#                  never finishes: ultra ends at its per-page time limit; pdftoppm is stopped
#                  after 150 s.
# The crafted files are made in a temporary folder from the corpus file; nothing is kept.
#   bench/render-bounds.sh [CORPUS_DIR]      (BUILD_DIR defaults to build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$root/../shared/corpus}
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-3}
compress=$build/velloma-compress
[ -x "$compress" ] || { echo "render-bounds.sh: build $compress first" >&2; exit 2; }
for tool in pdftoppm gs qpdf python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "render-bounds.sh: $tool is missing" >&2; exit 2; }
done
hugemono=$corpus/ocrmypdf/hugemono.pdf
work=$(mktemp -d "${TMPDIR:-/tmp}/velloma-render-bounds.XXXXXX")
trap 'rm -rf "$work"' EXIT

qpdf --show-object=7 --raw-stream-data "$hugemono" >"$work/scan.g4"
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
scan = open(f"{work}/scan.g4", "rb").read()

def write(path, page, content, streams):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               page, b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content)]
    for head, data in streams:
        objects.append(b"<< %s /Length %d >>\nstream\n%s\nendstream" % (head, len(data), data))
    out, offsets = b"%PDF-1.4\n", []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    open(path, "wb").write(out)

write(f"{work}/indexed-ccitt.pdf",
      b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im 5 0 R >> >> /Contents 4 0 R >>",
      b"q 612 0 0 792 0 0 cm /Im Do Q",
      [(b"/Type /XObject /Subtype /Image /Width 35000 /Height 35000 /BitsPerComponent 1 "
        b"/ColorSpace [/Indexed /DeviceGray 1 <00FF>] /Filter /CCITTFaxDecode "
        b"/DecodeParms << /K -1 /Columns 35000 /Rows 35000 >>", scan)])

# Six nested forms, each drawing the one inside it 100 times; the innermost fills a square.
forms = []
for depth in range(7):
    number = 5 + depth
    if depth == 0:
        forms.append((b"/Type /XObject /Subtype /Form /BBox [0 0 1 1]", b"0 0 1 1 re f"))
    else:
        forms.append((b"/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /F %d 0 R >> >>" % (number - 1),
                      b"/F Do\n" * 100))
write(f"{work}/endless.pdf",
      b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /F 11 0 R >> >> /Contents 4 0 R >>",
      b"/F Do", forms)
PY

measure() {  # label command... -> appends "label seconds peak_kb status" to the results
  local label=$1 status=0
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
  echo "$label $(tail -1 "$work/time") $status" >>"$work/results"
  if [ "$status" != 0 ] && [ "${label%%:*}" = velloma ]; then
    echo "  ($label: $(tail -1 "$work/stderr"))" >&2
  fi
}

cases=(indexed-ccitt hugemono-30 hugemono-150)
[ "${ENDLESS:-0}" = 1 ] && cases+=(endless)
: >"$work/results"
for case in "${cases[@]}"; do
  case $case in
    indexed-ccitt) in=$work/indexed-ccitt.pdf dpi=30 peer=(pdftoppm -r 30 -gray "$work/indexed-ccitt.pdf" "$work/peer") peer_name=pdftoppm ;;
    hugemono-30) in=$hugemono dpi=30 peer=(pdftoppm -r 30 -gray "$hugemono" "$work/peer") peer_name=pdftoppm ;;
    hugemono-150) in=$hugemono dpi=150 peer=(gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfimage24 -r150 "-sOutputFile=$work/peer.pdf" "$hugemono") peer_name=gs-pdfimage24 ;;
    endless) in=$work/endless.pdf dpi=150 peer=(timeout 150 pdftoppm -r 150 "$work/endless.pdf" "$work/peer") peer_name=pdftoppm ;;
  esac
  for ((i = 1; i <= runs; i++)); do
    measure "velloma:$case" "$compress" "$in" "$work/out.pdf" --preset ultra --dpi "$dpi"
    measure "$peer_name:$case" "${peer[@]}"
    rm -f "$work"/peer* "$work/out.pdf"
    [ "$case" = endless ] && break  # one pair: each side takes minutes
  done
done

python3 - "$work/results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    label, seconds, peak, status = line.split()
    rows.setdefault(label, []).append((float(seconds), int(peak), int(status)))
print(f"{'tool:case':34} {'runs':>4} {'median s':>9} {'min s':>7} {'median peak MB':>15} {'exit':>5}")
for label, runs in rows.items():
    seconds = [r[0] for r in runs]
    peaks = [r[1] / 1024 for r in runs]
    print(f"{label:34} {len(runs):>4} {statistics.median(seconds):>9.2f} {min(seconds):>7.2f} "
          f"{statistics.median(peaks):>15.1f} {','.join(sorted({str(r[2]) for r in runs})):>5}")
PY
