#!/usr/bin/env bash
# Runs the Windows test programs of a cross build under wine64: scripts/windows-tests.sh BUILD_DIR
# The wine prefix lives inside the build folder, so nothing of the user's own is touched and a
# fresh clone makes its own. Console programs only: no display is needed or used.
set -euo pipefail
build=$(cd "$1" && pwd)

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
timeout 900 "${wine[@]}" "$build/velloma_windows_tests.exe" --gtest_brief=1
