#!/usr/bin/env bash
# Runs the Windows build's test programs under wine64, then compares the Windows drivers' outputs
# with the Linux build's: scripts/windows-tests.sh WINDOWS_BUILD_DIR [LINUX_BUILD_DIR]
# The wine prefix lives inside the build folder, so nothing of the user's own is touched and a
# fresh clone makes its own. Console programs only: no display is needed or used.
set -euo pipefail
build=$(cd "$1" && pwd)
linux_build=${2:+$(cd "$2" && pwd)}
repo=$(cd "$(dirname "$0")/.." && pwd)

wine_dir=/usr/lib/wine
export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts while the prefix is made; no display.
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Under a Russian locale wine's ANSI code page is 1251, so a system text that bypasses the
# UTF-16 forms shows as bytes that are not UTF-8. The locale is made in the build folder (the
# machine need not have it): its UTF-8 character set is what wine maps file names with.
export LOCPATH="$build/locale"
if [ ! -d "$LOCPATH/ru_RU.UTF-8" ]; then
  mkdir -p "$LOCPATH"
  localedef -i ru_RU -f UTF-8 "$LOCPATH/ru_RU.UTF-8"
fi
wine=(env LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 "$wine_dir/wine64")

# One server for every program of the run, ended however the run ends; a server that an
# interrupted run left for this prefix goes first.
mkdir -p "$WINEPREFIX"
"$wine_dir/wineserver" -k 2>/dev/null && "$wine_dir/wineserver" -w || true
"$wine_dir/wineserver" -p
trap '"$wine_dir/wineserver" -k 2>/dev/null; "$wine_dir/wineserver" -w 2>/dev/null || true' EXIT
"${wine[@]}" wineboot --init >/dev/null 2>&1

# A hung program under wine must not hold the whole test run.
for program in velloma_windows_tests engine_tests images_tests; do
  echo "windows-tests: $program" >&2
  timeout 900 "${wine[@]}" "$build/$program.exe" --gtest_brief=1
done

[ -n "$linux_build" ] || exit 0
if [ ! -x "$linux_build/velloma-compress" ] || [ ! -x "$linux_build/velloma-probe" ]; then
  echo "windows-tests: no Linux drivers in $linux_build to compare with (make build first)" >&2
  exit 1
fi

# --- the Windows drivers against the Linux ones ---
# Every corpus file under every preset that needs no renderer: the same bytes (the trailer's
# /ID, new on every write, blanked), the same result apart from the output path and the time
# taken, the same refusals; the probe's JSON apart from the path's own form. The Windows
# drivers are given Windows paths, and write into a folder whose name is neither ASCII nor in
# the ANSI code page.
corpus=$(cd "$repo/../shared/corpus" && pwd)
compare=$build/compare
windows_out=$compare/Иван-文件
rm -rf "$compare" && mkdir -p "$compare/linux" "$windows_out"
export build linux_build corpus compare windows_out wine_dir

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
without_id() { sed -E 's|/ID ?\[[^]]*\]|/ID[]|g' "$1"; }
# The result line without what differs between runs and systems.
result_fields() { tail -n 1 "$1" | tr -d '\r' | sed -E 's/"(outputPath|duration)":("([^"\\]|\\.)*"|[0-9.e+-]+),?//g'; }
export -f windows_path without_id result_fields

compare_one() {
  local input=$1 preset=$2 name linux windows status_l status_w
  name=$(basename "$input" .pdf)-$preset
  linux=$compare/linux/$name
  windows=$windows_out/$name
  status_l=0 status_w=0
  "$linux_build/velloma-compress" "$input" "$linux.pdf" --preset "$preset" \
    > "$linux.out" 2> "$linux.err" || status_l=$?
  timeout 600 env LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 "$wine_dir/wine64" \
    "$build/velloma-compress.exe" "$(windows_path "$input")" "$(windows_path "$windows.pdf")" \
    --preset "$preset" > "$windows.out" 2> "$windows.err" || status_w=$?
  if [ "$status_l" != "$status_w" ]; then
    echo "differs: $name: Linux exits $status_l ($(tail -n 1 "$linux.err")), Windows $status_w ($(tail -n 1 "$windows.err"))"
  elif [ "$status_l" = 0 ] && ! cmp -s <(without_id "$linux.pdf") <(without_id "$windows.pdf"); then
    echo "differs: $name: the output's bytes"
  elif [ "$status_l" = 0 ] && [ "$(result_fields "$linux.out")" != "$(result_fields "$windows.out")" ]; then
    echo "differs: $name: result $(result_fields "$linux.out") against $(result_fields "$windows.out")"
  else
    echo "same: $name"
  fi
}

probe_one() {
  local input=$1 name linux windows
  name=$(basename "$input" .pdf)-probe
  linux=$compare/linux/$name
  windows=$windows_out/$name
  "$linux_build/velloma-probe" "$input" > "$linux.out" 2>&1 || true
  timeout 300 env LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 "$wine_dir/wine64" \
    "$build/velloma-probe.exe" "$(windows_path "$input")" > "$windows.out" 2>&1 || true
  local strip='s/"filePath":"([^"\\]|\\.)*",?//; s/\r$//'
  if [ "$(sed -E "$strip" "$linux.out")" = "$(sed -E "$strip" "$windows.out")" ]; then
    echo "same: $name"
  else
    echo "differs: $name: $(cat "$linux.out") against $(cat "$windows.out")"
  fi
}
export -f compare_one probe_one

echo "windows-tests: comparing velloma-compress.exe and velloma-probe.exe with $linux_build" >&2
start=$SECONDS
mapfile -t inputs < <(find "$corpus" -name '*.pdf' | sort)
{
  for input in "${inputs[@]}"; do
    for preset in none quality balanced maximum; do printf 'compare_one\0%s\0%s\0' "$input" "$preset"; done
    printf 'probe_one\0%s\0\0' "$input"
  done
} | xargs -0 -n 3 -P "${JOBS:-$(nproc)}" bash -c '"$0" "$1" ${2:+"$2"}' > "$compare/report.txt"
same=$(grep -c '^same' "$compare/report.txt" || true)
total=$(wc -l < "$compare/report.txt")
echo "windows-tests: $same of $total runs alike, over ${#inputs[@]} files in $((SECONDS - start)) s" >&2
if grep '^differs' "$compare/report.txt" >&2; then
  exit 1
fi
