#!/usr/bin/env bash
# Screenshots of Play on the demo network, stage by stage, under a private Xvfb: the
# sign-in form, the main screen, Play's progress while Java downloads and while the
# game's assets load (the demo server slows both down), the demo game's window,
# and the crash dialog of the mode whose game crashes. The page is driven by
# tests/gui/fixtures/driver/play-driver.js. Nothing leaves loopback.
#
#   scripts/screenshot-play.sh [out-dir] [build-dir]   (default: out/play, build)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-out/play}"
build="${2:-build}"
for prog in "$build/tests/vellaquint-launcher-driven" "$build/tests/vella-demo-server"; do
  [[ -x $prog ]] || { echo "missing $prog: build first (scripts/build.sh)" >&2; exit 1; }
done
mkdir -p "$out"
scripts/demo-network.sh "$build/demo-net" >/dev/null

source scripts/lib/private-display.sh

"$build/tests/vella-demo-server" --port-file "$work/port" --data "$build/demo-net" --slow-java --slow-assets >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 600); do [[ -s $work/port ]] && break; sleep 0.05; done
[[ -s $work/port ]] || { echo "the demo server did not start" >&2; exit 1; }
base="http://127.0.0.1:$(cat "$work/port")"

export APPDATA="$work/appdata" VELLA_API_URL="$base" VELLA_API_FALLBACKS="" VELLA_MIRRORS=""
export VELLA_JAVA_RELEASES_URL="$base" VELLA_JAVA_BUILDS_URL="$base" VELLA_JAVA_PROXIES=""
export VELLA_GAME_META_URL="$base" VELLA_GAME_OBJECTS_URL="$base/objects"
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9
export VELLA_DEBUG=1 NO_AT_BRIDGE=1 VELLA_DEMO_GAME_SECONDS=6
export VELLA_E2E_DRIVER="$PWD/tests/gui/fixtures/driver/play-driver.js"
export VELLA_E2E_PLAN='{"signIn":{"username":"vqcheck","password":"check-12345"},"holdMs":2500,
  "plays":[{"mode":"classic"},{"mode":"arena"}]}'
# A small heap: the demo game needs little.
mkdir -p -m 0700 "$APPDATA/.vellaquint"
printf '{"memory_mb": 512}' >"$APPDATA/.vellaquint/prefs.json"

log="$work/launcher.log"
"$build/tests/vellaquint-launcher-driven" >"$log" 2>&1 &
pids+=($!)

# Waits (up to 90 s) for a line of the launcher's output matching the extended regex.
wait_line() {
  for _ in $(seq 900); do grep -Eq "$1" "$log" && return 0; sleep 0.1; done
  echo "timed out waiting for: $1" >&2
  tail -n 30 "$log" >&2
  exit 1
}
launcher_window() { xdotool search --onlyvisible --name '^Vellaquint Launcher$' | head -n1; }
shot() {
  import -window "$1" "$out/$2"
  echo "$out/$2: $(identify -format '%wx%h' "$out/$2")"
}

wait_line '"key":"login"'
sleep 0.5
shot "$(launcher_window)" 01-sign-in.png

wait_line '"key":"ready","value":\{"mode":"classic"'
sleep 1.5  # the mode's news and online count
shot "$(launcher_window)" 02-main.png

wait_line '"label":"Загрузка Java [0-9]+: [3-9][0-9]%'
shot "$(launcher_window)" 03-play-java.png

wait_line '"label":"Загрузка ресурсов игры: [1-9]'
sleep 0.3
shot "$(launcher_window)" 04-play-assets.png

wait_line '"key":"running","value":\{"mode":"classic"'
game="$(xdotool search --sync --onlyvisible --name '^Vellaquint demo game$' | head -n1)"
sleep 1
import -window root "$out/05-game.png"
echo "$out/05-game.png: the screen while the game runs (the launcher hides)"

wait_line '"key":"crash"'
sleep 0.7
shot "$(launcher_window)" 06-crash.png
[[ -n ${VELLA_SHOT_LOG:-} ]] && cp "$log" "$VELLA_SHOT_LOG"
[[ -n $game ]] || echo "note: the demo game's window was not found" >&2
