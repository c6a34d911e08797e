#!/usr/bin/env bash
# Runs the ultra preset over every corpus PDF and checks each output: same page count and
# page sizes as the input (pdfinfo), exactly one DCT image on every page (pdfimages), and
# `qpdf --check` clean. Inputs the preset refuses are listed with their error text.
#   bench/check-ultra.sh [CORPUS_DIR] [DPI]      (BUILD_DIR defaults to build)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$root/../shared/corpus}
dpi=${2:-150}
build=${BUILD_DIR:-$root/build}
compress=$build/velloma-compress
[ -x "$compress" ] || { echo "check-ultra.sh: build $compress first" >&2; exit 2; }
for tool in pdfinfo pdfimages qpdf; do
  command -v "$tool" >/dev/null || { echo "check-ultra.sh: $tool is missing" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/velloma-check-ultra.XXXXXX")
trap 'rm -rf "$work"' EXIT

page_sizes() {  # pdf -> one "W x H" line per page, as shown (its rotation applied)
  local pages
  pages=$(pdfinfo "$1" 2>/dev/null | awk '/^Pages:/ {print $2}')
  [ -n "$pages" ] || return 1
  pdfinfo -f 1 -l "$pages" "$1" 2>/dev/null | awk '
    /^Page +[0-9]+ size:/ { w = $4; h = $6 }
    /^Page +[0-9]+ rot:/ { if ($4 % 180 == 90) print h, "x", w; else print w, "x", h }'
}

ok=0 refused=0 bad=0
while IFS= read -r in; do
  name=${in#"$corpus"/}
  out=$work/out.pdf
  rm -f "$out"
  if ! "$compress" "$in" "$out" --preset ultra --dpi "$dpi" >/dev/null 2>"$work/err"; then
    printf '%-36s refused: %s\n' "$name" "$(tail -1 "$work/err")"
    refused=$((refused + 1))
    continue
  fi
  problems=()
  page_sizes "$in" >"$work/in.sizes" || problems+=("input unreadable by pdfinfo")
  page_sizes "$out" >"$work/out.sizes" || problems+=("output unreadable by pdfinfo")
  cmp -s "$work/in.sizes" "$work/out.sizes" || problems+=("page count or sizes differ")
  pages=$(wc -l <"$work/out.sizes")
  # pdfimages -list: columns page num type ... enc; one jpeg image per page and nothing else
  images=$(pdfimages -list "$out" 2>/dev/null | awk 'NR > 2 {print $1, $3, $9}')
  [ "$(echo "$images" | grep -c ' image jpeg$')" = "$pages" ] || problems+=("not one JPEG per page")
  [ "$(echo "$images" | awk '{print $1}' | sort -u | wc -l)" = "$pages" ] ||
    problems+=("a page without its image")
  qpdf --check "$out" >/dev/null 2>&1 || problems+=("qpdf --check failed")
  if [ ${#problems[@]} = 0 ]; then
    printf '%-36s ok: %s page(s), %s bytes\n' "$name" "$pages" "$(stat -c %s "$out")"
    ok=$((ok + 1))
  else
    printf '%-36s FAILED: %s\n' "$name" "$(IFS=';'; echo "${problems[*]}")"
    bad=$((bad + 1))
  fi
done < <(find "$corpus" -name '*.pdf' | sort)
echo "ultra at $dpi DPI: $ok ok, $refused refused, $bad failed checks"
[ "$bad" = 0 ]
