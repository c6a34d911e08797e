#!/usr/bin/env bash
# The page bridge under valgrind. The real program answers one compress_pdf with OCR, so the
# answer comes well after WebKit has let go of the script context it handed over with the
# message (WebKit does so 10 s after that context's last use), then idles while WebKit releases
# its newer context too. Prints how many reads or writes of freed or invalid memory valgrind
# saw inside JavaScriptCore; a sound bridge has none.
#   bench/late-answer.sh BUILD_DIR [BUILD_DIR...]     (automation builds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
input=${INPUT:-$root/../shared/corpus/ocrmypdf/multipage.pdf}
[ $# -gt 0 ] || { echo "usage: bench/late-answer.sh BUILD_DIR [BUILD_DIR...]" >&2; exit 2; }
for build in "$@"; do
  [ -x "$build/velloma" ] || { echo "late-answer.sh: $build/velloma is missing" >&2; exit 2; }
done
for tool in valgrind Xvfb openbox WebKitWebDriver curl; do
  command -v "$tool" >/dev/null || { echo "late-answer.sh: $tool is missing" >&2; exit 2; }
done

pids=()
stop() { [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true; pids=(); }
trap stop EXIT

# One WebDriver call; the answer's "value" stays in the reply text.
webdriver() {  # METHOD PATH [BODY]
  curl -s --max-time 900 -X "$1" -H 'Content-Type: application/json' \
    ${3:+--data-binary "$3"} "http://127.0.0.1:$port$2"
}
script() {  # JAVASCRIPT (no double quotes), run asynchronously; prints the reply
  webdriver POST "/session/$session/execute/async" "{\"script\":\"$1\",\"args\":[]}"
}

for build in "$@"; do
  build=$(cd "$build" && pwd)
  work=$(mktemp -d "${TMPDIR:-/tmp}/velloma-late-answer.XXXXXX")
  display=":$((200 + RANDOM % 600))"
  port=$((41000 + RANDOM % 2000))
  Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  sleep 1
  DISPLAY=$display openbox >"$work/openbox.log" 2>&1 &
  pids+=($!)
  cat >"$work/program.sh" <<EOF
#!/bin/sh
# Malloc=1 sends WebKit's allocations to the C library, where valgrind sees them.
export Malloc=1
exec valgrind --error-limit=no --num-callers=40 --log-file="$work/valgrind.txt" "$build/velloma" "\$@"
EOF
  chmod +x "$work/program.sh"
  XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache \
    DISPLAY=$display WebKitWebDriver --port="$port" --host=127.0.0.1 >"$work/driver.log" 2>&1 &
  pids+=($!)
  sleep 2
  created=$(webdriver POST /session "{\"capabilities\":{\"alwaysMatch\":{\"webkitgtk:browserOptions\":{\"binary\":\"$work/program.sh\",\"args\":[\"--automation\"]}}}}")
  session=$(sed -n 's/.*"sessionId":"\([^"]*\)".*/\1/p' <<<"$created")
  [ -n "$session" ] || { echo "late-answer.sh: no session: $created" >&2; exit 1; }
  webdriver POST "/session/$session/timeouts" '{"script":900000}' >/dev/null
  for _ in $(seq 150); do
    script "arguments[0](typeof window.__VELLOMA__?.invoke)" | grep -q '"value":"function"' && break
    sleep 2
  done
  started=$(date +%s)
  answer=$(script "const done = arguments[0]; window.__VELLOMA__.invoke('compress_pdf', {settings: {inputPath: '$input', outputPath: '$work/out.pdf', preset: 'balanced', ocr: true}}).then((r) => done('answered ' + r.outputSize), (e) => done('failed: ' + e));")
  took=$(($(date +%s) - started))
  # Idle past WebKit's release of the context the answer was made in, and of the next one.
  for _ in 1 2; do
    sleep 25
    script "const done = arguments[0]; window.__VELLOMA__.invoke('plugin:app|version', {}).then(done, done);" >/dev/null
  done
  sleep 25
  webdriver DELETE "/session/$session" >/dev/null || true
  for _ in $(seq 60); do grep -q "ERROR SUMMARY" "$work/valgrind.txt" 2>/dev/null && break; sleep 1; done
  stop
  bad=$(awk '/== Invalid (read|write)/ { open = 1; js = 0; next }
             open && /libjavascriptcoregtk/ { js = 1 }
             open && /^==[0-9]+== *$/ { if (js) n++; open = 0 }
             END { print n + 0 }' "$work/valgrind.txt")
  echo "$build: $(sed -n 's/.*"value":"\([^"]*\)".*/\1/p' <<<"$answer") after ${took} s;" \
    "$bad bad accesses inside JavaScriptCore (valgrind log: $work/valgrind.txt)"
done
