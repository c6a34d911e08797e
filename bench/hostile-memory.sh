#!/usr/bin/env bash
# Peak memory and wall time of the probe and the balanced preset on crafted hostile files,
# interleaved with a peer reading the same file (pdfinfo for the probe, qpdf rewriting it for
# balanced), three rounds, medians. Every velloma run must stay under 1 GiB.
#   bench/hostile-memory.sh [ROUNDS]      (BUILD_DIR defaults to build)
# The files, made here:
#   image-bomb      a 40000 x 40000 RGB Flate image whose 1.5 MB of data inflate to 1.5 GB
#   content-bomb    a page whose Flate content stream of 1.5 MB inflates to 1.5 GB
#   lying-jpegs     twelve images declared 4 x 4 that are 16000 x 16000 gray JPEGs
#   wide-predictor  a 10 KB file whose predictors say Columns 2147483647
#   shared-content  2000 pages drawing one 64 MiB content stream
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
build=${BUILD_DIR:-$root/build}
for tool in "$build/velloma-probe" "$build/velloma-compress"; do
  [ -x "$tool" ] || { echo "hostile-memory.sh: build $tool first" >&2; exit 2; }
done
for tool in python3 qpdf pdfinfo /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "hostile-memory.sh: $tool is missing" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/velloma-hostile.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import sys, zlib

work = sys.argv[1]

def pdf(objects):
    """objects: bodies of objects 1..n; 1 is the catalog."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)

def stream(dictionary, data):
    return b"<< " + dictionary + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"

def zeros_deflated(total, byte=b"\0"):
    z = zlib.compressobj(9)
    chunk = byte * (1 << 24)
    parts = [z.compress(chunk) for _ in range(total // len(chunk))]
    return b"".join(parts) + z.flush()

def one_page(content, resources=b"<< >>", extra=()):
    # 1 catalog, 2 pages, 3 page, 4 content, then extra objects from 5
    return pdf([b"<< /Type /Catalog /Pages 2 0 R >>",
                b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources +
                b" /Contents 4 0 R >>",
                content] + list(extra))

def write(name, data):
    with open(f"{work}/{name}.pdf", "wb") as f:
        f.write(data)

bomb = zeros_deflated(1536 << 20)
write("image-bomb", one_page(
    stream(b"", b"q 612 0 0 792 0 0 cm /Im0 Do Q"), b"<< /XObject << /Im0 5 0 R >> >>",
    [stream(b"/Type /XObject /Subtype /Image /Width 40000 /Height 40000 /BitsPerComponent 8 "
            b"/ColorSpace /DeviceRGB /Filter /FlateDecode", bomb)]))
write("content-bomb", one_page(stream(b"/Filter /FlateDecode", zeros_deflated(1536 << 20, b" "))))

# A baseline gray JPEG of one flat colour: every 8 x 8 block is a zero DC difference (2 bits)
# and an end of block (4 bits), with the standard luminance tables.
def flat_jpeg(width, height):
    dht_dc = bytes([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]) + bytes(range(12))
    ac_counts = bytes([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d])
    ac_values = bytes.fromhex(
        "01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a"
        "25262728292a3435363738393a434445464748494a535455565758595a636465666768696a73747576777879"
        "7a838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9"
        "cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9fa")
    def segment(marker, body):
        return bytes([0xFF, marker]) + (len(body) + 2).to_bytes(2, "big") + body
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    assert blocks % 4 == 0
    bits = bytes([0x28, 0xA2, 0x8A]) * (blocks // 4)  # "00" "1010", four blocks in three bytes
    return (b"\xFF\xD8" + segment(0xDB, b"\x00" + bytes([1] * 64)) +
            segment(0xC0, b"\x08" + height.to_bytes(2, "big") + width.to_bytes(2, "big") +
                    b"\x01\x01\x11\x00") +
            segment(0xC4, b"\x00" + dht_dc) + segment(0xC4, b"\x10" + ac_counts + ac_values) +
            segment(0xDA, b"\x01\x01\x00\x00\x3F\x00") + bits + b"\xFF\xD9")

jpeg = flat_jpeg(16000, 16000)
names = b" ".join(b"/Im%d %d 0 R" % (i, 5 + i) for i in range(12))
draws = b" ".join(b"q 40 0 0 40 %d 0 cm /Im%d Do Q" % (i * 45, i) for i in range(12))
write("lying-jpegs", one_page(
    stream(b"", draws), b"<< /XObject << " + names + b" >> >>",
    [stream(b"/Type /XObject /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 "
            b"/ColorSpace /DeviceGray /Filter /DCTDecode", jpeg) for _ in range(12)]))

wide = b"/DecodeParms << /Predictor 12 /Colors 1 /Columns 2147483647 >>"
write("wide-predictor", one_page(
    stream(b"/Filter /FlateDecode " + wide, zlib.compress(b"\x02" + b"\0" * 8000)),
    b"<< /XObject << /Im0 5 0 R >> >>",
    [stream(b"/Type /XObject /Subtype /Image /Width 64 /Height 64 /BitsPerComponent 8 "
            b"/ColorSpace /DeviceGray /Filter /FlateDecode " + wide,
            zlib.compress(b"\x02" + b"\0" * 8000))]))

pages = 2000
kids = b" ".join(b"%d 0 R" % (4 + i) for i in range(pages))
objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
           b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % pages,
           stream(b"/Filter /FlateDecode", zeros_deflated(64 << 20, b" "))]
objects += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R >>"] * pages
write("shared-content", pdf(objects))
PY

measure() {  # label command... -> "seconds peak_kb exit"
  local status=0
  /usr/bin/time -f "%e %M" -o "$work/time" "${@:2}" >"$work/stdout" 2>"$work/stderr" || status=$?
  echo "$(tail -1 "$work/time") $status"
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR + 1) / 2)]}'; }

printf "%-15s %-9s %10s %10s %6s   %-12s %10s %10s\n" file tool peak_MB wall_s exit peer peak_MB wall_s
over=0
for file in image-bomb content-bomb lying-jpegs wide-predictor shared-content; do
  in=$work/$file.pdf
  for tool in probe balanced; do
    : >"$work/ours.txt"
    : >"$work/peer.txt"
    for ((r = 0; r < rounds; r++)); do
      if [ "$tool" = probe ]; then
        measure ours "$build/velloma-probe" "$in" >>"$work/ours.txt"
        measure peer pdfinfo "$in" >>"$work/peer.txt"
      else
        rm -f "$work/out.pdf" "$work/peer.pdf"
        measure ours "$build/velloma-compress" "$in" "$work/out.pdf" --preset balanced \
          >>"$work/ours.txt"
        measure peer qpdf "$in" "$work/peer.pdf" >>"$work/peer.txt"
      fi
    done
    peak=$(awk '{print $2}' "$work/ours.txt" | median)
    wall=$(awk '{print $1}' "$work/ours.txt" | median)
    status=$(awk '{print $3}' "$work/ours.txt" | sort -u | tr '\n' ',' | sed 's/,$//')
    peer_peak=$(awk '{print $2}' "$work/peer.txt" | median)
    peer_wall=$(awk '{print $1}' "$work/peer.txt" | median)
    peer_name=$([ "$tool" = probe ] && echo pdfinfo || echo qpdf)
    printf "%-15s %-9s %10.0f %10.2f %6s   %-12s %10.0f %10.2f\n" "$file" "$tool" \
      "$(echo "$peak / 1024" | bc -l)" "$wall" "$status" "$peer_name" \
      "$(echo "$peer_peak / 1024" | bc -l)" "$peer_wall"
    [ "$peak" -lt $((1024 * 1024)) ] || over=1
  done
done
[ "$over" = 0 ] && echo "every velloma run stayed under 1 GiB" || echo "OVER 1 GiB: see above"
