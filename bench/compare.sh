#!/usr/bin/env bash
# Compares the image presets with Ghostscript and qpdf over every corpus PDF, in one run:
# output size, wall time and peak memory per tool and file, totals, and the ratio of our
# balanced total wall time to Ghostscript /ebook's, and of ultra's (150 DPI) to Ghostscript's
# pdfimage24 device at the same resolution. Every velloma output is checked with
# `qpdf --check`.
# Also: one plain qpdf rewrite (`--object-streams=generate --compress-streams=y`) as the floor
# of a structural rewrite; with BEFORE_BUILD set to an older build folder, that build's
# balanced in the same run, side by side; with MANUAL=1, a 2,415-page manual made at bench
# time from the corpus gri.pdf (eight copies and its first 135 pages) joins the inputs.
#   bench/compare.sh [CORPUS_DIR]      (BUILD_DIR defaults to build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$root/../shared/corpus}
build=${BUILD_DIR:-$root/build}
compress=$build/velloma-compress
[ -x "$compress" ] || { echo "compare.sh: build $compress first" >&2; exit 2; }
for tool in gs qpdf /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velloma-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
tools=(maximum balanced quality gs-ebook gs-screen qpdf ultra gs-image24 qpdf-rewrite)
[ -n "${BEFORE_BUILD:-}" ] && tools+=(before-balanced)

run_tool() {  # tool input output -> prints "status seconds peak_kb"
  local tool=$1 in=$2 out=$3 status=0
  local cmd
  case $tool in
    maximum|balanced|quality|ultra) cmd=("$compress" "$in" "$out" --preset "$tool") ;;
    gs-ebook) cmd=(gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook "-sOutputFile=$out" "$in") ;;
    gs-screen) cmd=(gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/screen "-sOutputFile=$out" "$in") ;;
    qpdf) cmd=(qpdf --object-streams=generate --recompress-flate "$in" "$out") ;;
    gs-image24) cmd=(gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfimage24 -r150 "-sOutputFile=$out" "$in") ;;
    qpdf-rewrite) cmd=(qpdf --object-streams=generate --compress-streams=y "$in" "$out") ;;
    before-balanced) cmd=("$BEFORE_BUILD/velloma-compress" "$in" "$out" --preset balanced) ;;
  esac
  /usr/bin/time -f "%e %M" -o "$work/time" "${cmd[@]}" >"$work/stdout" 2>"$work/stderr" || status=$?
  # qpdf exits 3 for warnings; its output is still written
  if [[ $tool == qpdf* ]] && [ "$status" = 3 ]; then status=0; fi
  echo "$status $(tail -1 "$work/time")"
}

mapfile -t inputs < <(find "$corpus" -name '*.pdf' | sort)
if [ "${MANUAL:-0}" = 1 ]; then
  source "$root/bench/long-manual.sh"
  make_long_manual "$corpus" "$work/manual-2415.pdf"
  inputs+=("$work/manual-2415.pdf")
fi
{
  for in in "${inputs[@]}"; do
    name=${in#"$corpus"/}
    name=${name#"$work"/}
    line="$name $(stat -c %s "$in")"
    for tool in "${tools[@]}"; do
      out="$work/out.pdf"
      rm -f "$out"
      read -r status seconds peak < <(run_tool "$tool" "$in" "$out")
      size=-
      if [ "$status" = 0 ] && [ -f "$out" ]; then size=$(stat -c %s "$out"); fi
      check=ok
      case $tool in
        maximum|balanced|quality|ultra|before-balanced)
          if [ "$status" != 0 ]; then
            check="error:$(tail -1 "$work/stderr" | tr ' ' '_')"
          elif ! qpdf --check "$out" >/dev/null 2>&1; then
            [ $? = 3 ] || check=check-failed
          fi ;;
        *) [ "$status" = 0 ] || check="exit:$status" ;;
      esac
      line+=" $size $seconds $peak $check"
    done
    echo "$line"
  done
} | awk -v tools="${tools[*]}" '
  function human(b) { if (b == "-") return "-"; if (b >= 1048576) return sprintf("%.1fM", b / 1048576); return sprintf("%.0fK", b / 1024) }
  BEGIN { n = split(tools, tool, " ") }
  {
    printf "%-34s %8s", $1, human($2); total_in += $2
    for (t = 1; t <= n; t++) {
      size = $(3 + (t - 1) * 4); secs = $(4 + (t - 1) * 4); peak = $(5 + (t - 1) * 4); check = $(6 + (t - 1) * 4)
      printf " | %7s %6.2fs", human(size), secs
      if (size != "-") out[t] += size; else failed[t]++
      wall[t] += secs; if (peak > maxpeak[t]) maxpeak[t] = peak
      if (check != "ok") notes = notes sprintf("  %s %s: %s\n", $1, tool[t], check)
      if (peak > 1048576 && t <= 3) notes = notes sprintf("  %s %s: peak memory %.0f MiB\n", $1, tool[t], peak / 1024)
    }
    printf "\n"
  }
  END {
    printf "%-34s %8s", "", ""; for (t = 1; t <= n; t++) printf " | %15s", tool[t]; printf "\n"
    printf "%-34s %8s", "total", human(total_in)
    for (t = 1; t <= n; t++) printf " | %7s %6.1fs", human(out[t]), wall[t]; printf "\n"
    printf "%-34s %8s", "peak memory", ""
    for (t = 1; t <= n; t++) printf " | %14.0fM", maxpeak[t] / 1024; printf "\n"
    for (t = 1; t <= n; t++) if (failed[t]) printf "%s: %d file(s) without output\n", tool[t], failed[t]
    if (notes != "") printf "notes:\n%s", notes
    printf "balanced / gs-ebook wall time: %.3f (target at most 0.333)\n", wall[2] / wall[4]
    printf "ultra / gs-image24 wall time: %.3f (target at most 0.5)\n", wall[7] / wall[8]
    printf "balanced / qpdf-rewrite wall time: %.3f\n", wall[2] / wall[9]
    if (n >= 10) printf "balanced / before-balanced wall time: %.3f\n", wall[2] / wall[10]
  }'
