#!/usr/bin/env bash
# Takes a screenshot of the launcher's window under a private Xvfb, with the demo API on
# 127.0.0.1 behind it. Nothing leaves loopback: the page's outside requests (the web
# font) go to a closed local proxy port.
#
#   scripts/screenshot-window.sh [out.png] [build-dir]     (default: out/window.png, build)
#   VELLA_SHOT_SESSION=player|admin ...   signed in: the demo account's session is put in
#   the vault first ("session.json"), so the page restores and checks it as after a restart
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-out/window.png}"
build="${2:-build}"
settle="${VELLA_SHOT_SETTLE:-3}"
for prog in "$build/vellaquint-launcher" "$build/tests/vella-demo-server"; do
  [[ -x $prog ]] || { echo "missing $prog: build first (scripts/build.sh)" >&2; exit 1; }
done
mkdir -p "$(dirname "$out")"

source scripts/lib/private-display.sh

"$build/tests/vella-demo-server" --port-file "$work/port" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.05; done

export APPDATA="$work/appdata" VELLA_API_URL="http://127.0.0.1:$(cat "$work/port")" VELLA_API_FALLBACKS="" VELLA_MIRRORS=""
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9
export VELLA_DEBUG=1 NO_AT_BRIDGE=1
mkdir -p -m 0700 "$APPDATA/.vellaquint"
# The demo accounts' sessions as the page stores them (tests/support/demo_state.cpp).
case "${VELLA_SHOT_SESSION:-}" in
  admin) session='{"coins":1200,"is_admin":true,"token":"demo-admin-token-2b8e","username":"vqadmin","uuid":"9d0e1f2a-3b4c-4d5e-8f60-718293a4b5c6"}' ;;
  player) session='{"coins":250,"is_admin":false,"token":"demo-token-7f3a9c","username":"vqcheck","uuid":"4f1c2d7e-9a8b-4c3d-8e2f-1a2b3c4d5e6f"}' ;;
  *) session="" ;;
esac
[[ -n $session ]] && (umask 077 && printf '%s' "$session" >"$APPDATA/.vellaquint/session.json")
"$build/vellaquint-launcher" >"$work/launcher.log" 2>&1 &
pids+=($!)

for _ in $(seq 300); do grep -q "^\[window\] page loaded" "$work/launcher.log" && break; sleep 0.05; done
grep -q "^\[window\] page loaded" "$work/launcher.log" || { cat "$work/launcher.log" >&2; echo "the page did not load" >&2; exit 1; }
sleep "$settle"  # start-up: build info, prefs, the session check, modes, online counts, news
win="$(xdotool search --onlyvisible --name '^Vellaquint Launcher$' | head -n1)"
import -window "$win" "$out"
[[ -n ${VELLA_SHOT_LOG:-} ]] && cp "$work/launcher.log" "$VELLA_SHOT_LOG"
echo "$out: $(identify -format '%wx%h' "$out")"
