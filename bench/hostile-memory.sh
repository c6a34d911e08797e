#!/usr/bin/env bash
# Peak memory and wall time of the probe and the balanced preset on crafted hostile files,
# interleaved with a peer reading the same file (pdfinfo for the probe, qpdf rewriting it for
# balanced), three rounds, medians. Every velloma run must stay under 1 GiB. With BEFORE_BUILD
# set to another build folder, that build runs in each round too, for a before/after
# comparison. Every velloma run has 6 GiB of address space at most.
#   bench/hostile-memory.sh [ROUNDS] [FILE...]   (BUILD_DIR defaults to build; all files by default)
# The files, made here:
#   image-bomb      a 40000 x 40000 RGB Flate image whose 1.5 MB of data inflate to 1.5 GB
#   content-bomb    a page whose Flate content stream of 1.5 MB inflates to 1.5 GB
#   lying-jpegs     twelve images declared 4 x 4 that are 16000 x 16000 gray JPEGs
#   wide-predictor  a 10 KB file whose predictors say Columns 2147483647
#   shared-content  2000 pages drawing one 64 MiB content stream
#   gif-frames      a 16 x 16 GIF screen with 36 frames of 8000 x 8000, as DCT data
#   lying-pngs      twelve images declared 16 x 16 that are 11000 x 11000 RGB PNGs, as DCT data
#   icc-gray        a 16000 x 16000 gray JPEG under a gamma 1.0 ICC profile (converted)
#   image-content   a page whose 256 MiB content stream also says it is a 16000 x 16000 image
#   wide-content    a page whose content stream is image-bomb's data under a predictor of
#                   Columns 2147483647, its filter in an array
#   shared-forms    10000 pages sharing one /XObject dictionary of 10000 text-free forms
#   shared-icc-300  300 gray images of 8 x 8 sharing one 16 MiB ICC profile (gamma 1.0, so
#                   converted), the profile's Flate data 16 KB
#   shared-icc-3000 the same with 3000 images
#   own-icc-300     300 gray images of 8 x 8, each under an ICC profile of its own of 4 MiB
#                   (gamma 1.0, so converted)
#   own-icc-600     the same with 600 images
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
import struct, sys, zlib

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

def sub_blocks(data):
    return b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255]
                    for i in range(0, len(data), 255)) + b"\0"

# LZW codes of n pixels of colour 0 (two-bit codes), as giflib's own encoder writes them.
def lzw_zeros(n):
    out, acc, used = bytearray(), 0, 0
    clear, eoi = 4, 5
    bits, running, top = 3, 6, 8
    def put(code):
        nonlocal acc, used, bits, top
        acc |= code << used
        used += bits
        while used >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            used -= 8
        if running >= top and code <= 4095:
            bits += 1
            top = 1 << bits
    put(clear)
    longest, left = 1, n
    while left > 0:
        run = min(longest, left)
        left -= run
        put(0 if run == 1 else eoi + run - 1)
        if left == 0:
            break
        if running >= 4095:
            put(clear)
            bits, running, top, longest = 3, 6, 8, 1
        else:
            running += 1
            longest = run + 1
    put(eoi)
    if used:
        out.append(acc & 0xFF)
    return bytes(out)

def gif(screen, frame, frames):
    head = b"GIF89a" + struct.pack("<HHBBB", screen, screen, 0x81, 0, 0) + bytes(12)
    body = struct.pack("<BHHHHB", 0x2C, 0, 0, frame, frame, 0) + b"\x02" + \
        sub_blocks(lzw_zeros(frame * frame))
    return head + body * frames + b";"

def png_rgb(size):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + \
            struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    rows = zeros_deflated(size * (3 * size + 1))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", rows) + chunk(b"IEND", b""))

def twelve_images(data, size):
    names = b" ".join(b"/Im%d %d 0 R" % (i, 5 + i) for i in range(12))
    draws = b" ".join(b"q 40 0 0 40 %d 0 cm /Im%d Do Q" % (i * 45, i) for i in range(12))
    return one_page(stream(b"", draws), b"<< /XObject << " + names + b" >> >>",
                    [stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d "
                            b"/BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode" %
                            (size, size), data) for _ in range(12)])

write("gif-frames", one_page(
    stream(b"", b"q 612 0 0 792 0 0 cm /Im0 Do Q"), b"<< /XObject << /Im0 5 0 R >> >>",
    [stream(b"/Type /XObject /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 8 "
            b"/ColorSpace /DeviceRGB /Filter /DCTDecode", gif(16, 8000, 36))]))
write("lying-pngs", twelve_images(png_rgb(11000), 16))

# A gray ICC profile (version 2, display class) whose tone curve is gamma 1.0, padded to `size`
# bytes when given.
def gray_profile(gamma, size=0, text=b"gamma gray"):
    def tag_table(tags):
        offset = 128 + 4 + 12 * len(tags)
        table, data = struct.pack(">I", len(tags)), b""
        for sig, body in tags:
            body += b"\0" * (-len(body) % 4)
            table += sig + struct.pack(">II", offset + len(data), len(body))
            data += body
        return table + data
    def xyz(x, y, z):
        return b"XYZ " + bytes(4) + struct.pack(">iii", *(round(v * 65536) for v in (x, y, z)))
    text += b"\0"
    desc = b"desc" + bytes(4) + struct.pack(">I", len(text)) + text + bytes(12) + bytes(67)
    tags = tag_table([(b"desc", desc), (b"wtpt", xyz(0.9642, 1.0, 0.8249)),
                      (b"kTRC", b"curv" + bytes(4) + struct.pack(">IH", 1, round(gamma * 256))),
                      (b"cprt", b"text" + bytes(4) + b"none\0")] +
                     ([(b"vlpd", b"data" + bytes(4) + bytes(size - 400))] if size else []))
    size = 128 + len(tags)
    header = struct.pack(">I4sI4s4s4s", size, b"lcms", 0x02100000, b"mntr", b"GRAY", b"XYZ ")
    header += bytes(12) + b"acsp" + bytes(24) + struct.pack(">iii", 63190, 65536, 54061)
    header += bytes(128 - len(header))
    return header + tags

write("icc-gray", one_page(
    stream(b"", b"q 612 0 0 792 0 0 cm /Im0 Do Q"), b"<< /XObject << /Im0 5 0 R >> >>",
    [stream(b"/Type /XObject /Subtype /Image /Width 16000 /Height 16000 /BitsPerComponent 8 "
            b"/ColorSpace [/ICCBased 6 0 R] /Filter /DCTDecode", flat_jpeg(16000, 16000)),
     stream(b"/N 1", gray_profile(1.0))]))

write("image-content", one_page(stream(
    b"/Subtype /Image /Width 16000 /Height 16000 /BitsPerComponent 8 /ColorSpace /DeviceGray "
    b"/Filter /FlateDecode", zeros_deflated(256 << 20, b" "))))

# The inflated bytes all fall in the predictor's first row. A filter array, so that writers
# that leave lone Flate streams as they are still filter it.
write("wide-content", one_page(stream(
    b"/Filter [/FlateDecode] /DecodeParms [<< /Predictor 12 /Colors 1 /Columns 2147483647 >>]",
    bomb)))

forms = 10000
names = b" ".join(b"/F%d %d 0 R" % (i, 4 + i) for i in range(forms))
draws = b" ".join(b"/F%d Do" % i for i in range(0, forms, 100))
first_page, pages = 4 + forms, 10000
kids = b" ".join(b"%d 0 R" % (first_page + i) for i in range(pages))
objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
           b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % pages,
           b"<< /XObject << " + names + b" >> >>"]
objects += [stream(b"/Type /XObject /Subtype /Form /BBox [0 0 10 10]", b"0 0 10 10 re f")] * forms
objects += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 3 0 R "
            b"/Contents %d 0 R >>" % (first_page + pages)] * pages
objects += [stream(b"", draws)]
write("shared-forms", pdf(objects))

# Padded to 16 MiB with a private tag, which Little CMS keeps but never parses.
big_profile = gray_profile(1.0, (16 << 20) - 64)
packed = zlib.compress(big_profile, 9)
pixels = zlib.compress(bytes((x * 37 + y * 11) & 255 for y in range(8) for x in range(8)))
for images in (300, 3000):
    names = b" ".join(b"/Im%d %d 0 R" % (i, 6 + i) for i in range(images))
    draws = b" ".join(b"q 6 0 0 6 %d %d cm /Im%d Do Q" % (i % 100 * 6, i // 100 * 6, i)
                      for i in range(images))
    write("shared-icc-%d" % images, one_page(
        stream(b"", draws), b"<< /XObject << " + names + b" >> >>",
        [stream(b"/N 1 /Filter /FlateDecode", packed)] +
        [stream(b"/Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 "
                b"/ColorSpace [/ICCBased 5 0 R] /Filter /FlateDecode", pixels)] * images))

for images in (300, 600):
    names = b" ".join(b"/Im%d %d 0 R" % (i, 5 + images + i) for i in range(images))
    draws = b" ".join(b"q 6 0 0 6 %d %d cm /Im%d Do Q" % (i % 100 * 6, i // 100 * 6, i)
                      for i in range(images))
    profiles = [stream(b"/N 1 /Filter /FlateDecode",
                       zlib.compress(gray_profile(1.0, (4 << 20) - 64, b"gray %d" % i), 6))
                for i in range(images)]
    write("own-icc-%d" % images, one_page(
        stream(b"", draws), b"<< /XObject << " + names + b" >> >>",
        profiles + [stream(b"/Type /XObject /Subtype /Image /Width 8 /Height 8 "
                           b"/BitsPerComponent 8 /ColorSpace [/ICCBased %d 0 R] "
                           b"/Filter /FlateDecode" % (5 + i), pixels) for i in range(images)]))
PY

measure() {  # label command... -> "seconds peak_kb exit"
  local status=0
  (ulimit -v $((6 << 20)); /usr/bin/time -f "%e %M" -o "$work/time" "${@:2}" >"$work/stdout" \
    2>"$work/stderr") || status=$?
  echo "$(tail -1 "$work/time") $status"
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR + 1) / 2)]}'; }

summary() {  # results-file -> "peak_MB wall_s exits"
  local peak wall status
  peak=$(awk '{print $2}' "$1" | median)
  wall=$(awk '{print $1}' "$1" | median)
  status=$(awk '{print $3}' "$1" | sort -u | tr '\n' ',' | sed 's/,$//')
  printf "%10.0f %10.2f %6s" "$(echo "$peak / 1024" | bc -l)" "$wall" "$status"
}

header="%-15s %-9s %10s %10s %6s   %-12s %10s %10s"
columns=(file tool peak_MB wall_s exit peer peak_MB wall_s)
if [ -n "${BEFORE_BUILD:-}" ]; then
  header+="   %-6s %10s %10s %6s"
  columns+=(before peak_MB wall_s exit)
fi
printf "$header\n" "${columns[@]}"
over=0
files=("${@:2}")
[ ${#files[@]} -gt 0 ] || files=(image-bomb content-bomb lying-jpegs wide-predictor shared-content
  gif-frames lying-pngs icc-gray image-content wide-content shared-forms shared-icc-300
  shared-icc-3000 own-icc-300 own-icc-600)
for file in "${files[@]}"; do
  in=$work/$file.pdf
  for tool in probe balanced; do
    : >"$work/ours.txt"
    : >"$work/peer.txt"
    : >"$work/before.txt"
    for ((r = 0; r < rounds; r++)); do
      if [ "$tool" = probe ]; then
        measure ours "$build/velloma-probe" "$in" >>"$work/ours.txt"
        measure peer pdfinfo "$in" >>"$work/peer.txt"
        [ -z "${BEFORE_BUILD:-}" ] ||
          measure before "$BEFORE_BUILD/velloma-probe" "$in" >>"$work/before.txt"
      else
        rm -f "$work/out.pdf" "$work/peer.pdf"
        measure ours "$build/velloma-compress" "$in" "$work/out.pdf" --preset balanced \
          >>"$work/ours.txt"
        measure peer qpdf "$in" "$work/peer.pdf" >>"$work/peer.txt"
        [ -z "${BEFORE_BUILD:-}" ] ||
          measure before "$BEFORE_BUILD/velloma-compress" "$in" "$work/out.pdf" \
            --preset balanced >>"$work/before.txt"
      fi
    done
    peer_peak=$(awk '{print $2}' "$work/peer.txt" | median)
    peer_wall=$(awk '{print $1}' "$work/peer.txt" | median)
    peer_name=$([ "$tool" = probe ] && echo pdfinfo || echo qpdf)
    line=$(printf "%-15s %-9s %s   %-12s %10.0f %10.2f" "$file" "$tool" "$(summary "$work/ours.txt")" \
      "$peer_name" "$(echo "$peer_peak / 1024" | bc -l)" "$peer_wall")
    [ -z "${BEFORE_BUILD:-}" ] || line+=$(printf "   %-6s %s" before "$(summary "$work/before.txt")")
    echo "$line"
    peak=$(awk '{print $2}' "$work/ours.txt" | median)
    [ "$peak" -lt $((1024 * 1024)) ] || over=1
  done
done
[ "$over" = 0 ] && echo "every velloma run stayed under 1 GiB" || echo "OVER 1 GiB: see above"
