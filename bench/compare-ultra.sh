#!/usr/bin/env bash
# The ultra preset against Ghostscript's rasterise-to-PDF device over the corpus, in one run.
# usage: bench/compare-ultra.sh [BUILD_DIR] [CORPUS_DIR] [DPI]
# Prints one line per file and an `ultra` row: files done, total wall seconds of each, bytes
# written, and the ratio of velloma's time to Ghostscript's (target: at most 0.5).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
corpus=${2:-$here/../shared/corpus}
dpi=${3:-150}
compress=$build/velloma-compress
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }

v_total=0 g_total=0 v_files=0 g_files=0 v_bytes=0 g_bytes=0 n=0
printf '%-34s %9s %9s %10s %10s\n' file velloma_s gs_s velloma_B gs_B
while IFS= read -r pdf; do
  n=$((n + 1))
  name=$(basename "$pdf")
  start=$(now)
  if "$compress" "$pdf" "$work/v.pdf" --preset ultra --dpi "$dpi" >/dev/null 2>"$work/v.err"; then
    v_ok=1
  else
    v_ok=0
  fi
  v_s=$(echo "$(now) - $start" | bc)
  start=$(now)
  if gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfimage24 -r"$dpi" -o "$work/g.pdf" "$pdf" \
    >/dev/null 2>&1; then
    g_ok=1
  else
    g_ok=0
  fi
  g_s=$(echo "$(now) - $start" | bc)
  v_size=-; g_size=-
  if [ $v_ok = 1 ]; then v_size=$(stat -c %s "$work/v.pdf"); v_files=$((v_files + 1)); v_bytes=$((v_bytes + v_size)); fi
  if [ $g_ok = 1 ]; then g_size=$(stat -c %s "$work/g.pdf"); g_files=$((g_files + 1)); g_bytes=$((g_bytes + g_size)); fi
  v_total=$(echo "$v_total + $v_s" | bc)
  g_total=$(echo "$g_total + $g_s" | bc)
  printf '%-34s %9.3f %9.3f %10s %10s\n' "$name" "$v_s" "$g_s" "$v_size" "$g_size"
  rm -f "$work/v.pdf" "$work/g.pdf"
done < <(find "$corpus" -name '*.pdf' | sort)

ratio=$(echo "scale=3; $v_total / $g_total" | bc)
echo
printf '| preset | dpi | files ok (velloma / gs of %d) | velloma s | gs s | velloma bytes | gs bytes | time ratio |\n' "$n"
printf '|---|---|---|---|---|---|---|---|\n'
printf '| ultra | %s | %d / %d | %.2f | %.2f | %d | %d | %s |\n' "$dpi" "$v_files" "$g_files" \
  "$v_total" "$g_total" "$v_bytes" "$g_bytes" "$ratio"
