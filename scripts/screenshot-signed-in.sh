#!/usr/bin/env bash
# Takes a screenshot of the launcher's signed-in main screen under a private Xvfb, with
# the demo API on 127.0.0.1 behind it. The demo player's session is put in the vault
# first ("session.json"), so the page restores it and checks it like after a restart.
# Nothing leaves loopback: the page's outside requests go to a closed local proxy port.
#
#   scripts/screenshot-signed-in.sh [out.png] [build-dir]   (default: out/signed-in.png, build)
#   VELLA_SHOT_ADMIN=1 ...   the demo administrator instead of the demo player
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-out/signed-in.png}"
build="${2:-build}"
settle="${VELLA_SHOT_SETTLE:-4}"
for prog in "$build/vellaquint-launcher" "$build/tests/vella-demo-server"; do
  [[ -x $prog ]] || { echo "missing $prog: build first (scripts/build.sh)" >&2; exit 1; }
done
mkdir -p "$(dirname "$out")"

work="$(mktemp -d)"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"

"$build/tests/vella-demo-server" --port-file "$work/port" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.05; done

export APPDATA="$work/appdata" VELLA_API_URL="http://127.0.0.1:$(cat "$work/port")" VELLA_API_FALLBACKS="" VELLA_MIRRORS=""
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9
export VELLA_DEBUG=1 NO_AT_BRIDGE=1

# The demo accounts' sessions as the page stores them (tests/support/demo_state.cpp).
mkdir -p -m 0700 "$APPDATA/.vellaquint"
if [[ -n ${VELLA_SHOT_ADMIN:-} ]]; then
  session='{"coins":1200,"is_admin":true,"token":"demo-admin-token-2b8e","username":"vqadmin","uuid":"9d0e1f2a-3b4c-4d5e-8f60-718293a4b5c6"}'
else
  session='{"coins":250,"is_admin":false,"token":"demo-token-7f3a9c","username":"vqcheck","uuid":"4f1c2d7e-9a8b-4c3d-8e2f-1a2b3c4d5e6f"}'
fi
(umask 077 && printf '%s' "$session" >"$APPDATA/.vellaquint/session.json")

"$build/vellaquint-launcher" >"$work/launcher.log" 2>&1 &
pids+=($!)

for _ in $(seq 300); do grep -q "^\[window\] page loaded" "$work/launcher.log" && break; sleep 0.05; done
grep -q "^\[window\] page loaded" "$work/launcher.log" || { cat "$work/launcher.log" >&2; echo "the page did not load" >&2; exit 1; }
sleep "$settle"  # start-up, the session check, modes, online counts and news
win="$(xdotool search --onlyvisible --name '^Vellaquint Launcher$' | head -n1)"
import -window "$win" "$out"
[[ -n ${VELLA_SHOT_LOG:-} ]] && cp "$work/launcher.log" "$VELLA_SHOT_LOG"
echo "$out: $(identify -format '%wx%h' "$out")"
