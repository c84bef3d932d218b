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
[[ -x $build/tests/vellaquint-launcher-driven ]] || { echo "missing $build/tests/vellaquint-launcher-driven: build first" >&2; exit 1; }
mkdir -p "$out"
source scripts/lib/private-display.sh
source scripts/lib/demo-env.sh
vella_demo_start "$build" --slow-java --slow-assets
export APPDATA="$work/appdata"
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
sleep 1.5  # the screen's entrance, slower on a busy machine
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
