#!/usr/bin/env bash
# Screenshots of the settings with the demo mirrors and of the skins dialog at work
# (the list, a skin uploaded and chosen with the avatar showing its head), under a
# private Xvfb against the demo network. The page is driven by
# tests/gui/fixtures/driver/dialogs-driver.js. Nothing leaves loopback.
#
#   scripts/screenshot-dialogs.sh [out-dir] [build-dir]   (default: out/dialogs, build)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-out/dialogs}"
build="${2:-build}"
[[ -x $build/tests/vellaquint-launcher-driven ]] || { echo "missing $build/tests/vellaquint-launcher-driven: build first" >&2; exit 1; }
mkdir -p "$out"
source scripts/lib/private-display.sh
source scripts/lib/demo-env.sh
vella_demo_start "$build"
export APPDATA="$work/appdata"
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9
export VELLA_DEBUG=1 NO_AT_BRIDGE=1
export VELLA_E2E_DRIVER="$PWD/tests/gui/fixtures/driver/dialogs-driver.js" VELLA_E2E_PLAN='{"holdMs":1500}'
# Signed in as the demo player, as after a restart (tests/support/demo_state.cpp).
mkdir -p -m 0700 "$APPDATA/.vellaquint"
(umask 077 && printf '%s' '{"coins":250,"is_admin":false,"token":"demo-token-7f3a9c","username":"vqcheck","uuid":"4f1c2d7e-9a8b-4c3d-8e2f-1a2b3c4d5e6f"}' \
  >"$APPDATA/.vellaquint/session.json")

log="$work/launcher.log"
"$build/tests/vellaquint-launcher-driven" >"$log" 2>&1 &
pids+=($!)

# Waits (up to 60 s) for a line of the launcher's output matching the extended regex.
wait_line() {
  for _ in $(seq 600); do
    grep -Eq "$1" "$log" && return 0
    grep -q '"key":"error"' "$log" && break
    sleep 0.1
  done
  echo "timed out waiting for: $1" >&2
  grep -E 'VELLA-E2E' "$log" | tail -n 5 >&2
  exit 1
}
shot() {
  sleep 0.4  # the dialog's entrance animation
  import -window "$(xdotool search --onlyvisible --name '^Vellaquint Launcher$' | head -n1)" "$out/$1"
  echo "$out/$1: $(identify -format '%wx%h' "$out/$1")"
}

wait_line '"key":"settings"'
shot 01-settings-mirrors.png
wait_line '"key":"skins"'
shot 02-skins.png
wait_line '"key":"chosen"'
shot 03-skin-chosen.png
wait_line '"key":"renamed"'
shot 04-skin-renamed.png
wait_line '"key":"finished"'
grep -o 'VELLA-E2E .*' "$log" | grep -v '"key":"finished"'
[[ -n ${VELLA_SHOT_LOG:-} ]] && cp "$log" "$VELLA_SHOT_LOG"
! grep -q '"key":"error"' "$log"
