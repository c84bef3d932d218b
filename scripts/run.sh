#!/usr/bin/env bash
# Installs what is missing, builds and starts the launcher. Without VELLA_API_URL it
# first starts the demo API server on 127.0.0.1 and points the launcher at it.
# Arguments are passed to the launcher ("--cli" for the console self-test).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh default

demo_pid=""
cleanup() { [[ -n "$demo_pid" ]] && kill "$demo_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [[ -z "${VELLA_API_URL+x}" ]]; then
  scripts/demo-network.sh build/demo-net
  portfile="$(mktemp)"
  build/tests/vella-demo-server --port-file "$portfile" --data build/demo-net &
  demo_pid=$!
  for _ in $(seq 600); do [[ -s "$portfile" ]] && break; sleep 0.05; done
  port="$(cat "$portfile")"; rm -f "$portfile"
  export VELLA_API_URL="http://127.0.0.1:${port}"
  export VELLA_API_FALLBACKS=""
  export VELLA_MIRRORS="${VELLA_MIRRORS:-}"
  # The demo serves the Java runtime, the game's metadata and its objects too.
  export VELLA_JAVA_RELEASES_URL="$VELLA_API_URL" VELLA_JAVA_BUILDS_URL="$VELLA_API_URL" VELLA_JAVA_PROXIES=""
  export VELLA_GAME_META_URL="$VELLA_API_URL" VELLA_GAME_OBJECTS_URL="$VELLA_API_URL/objects"
  export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
  echo "[run] demo API at $VELLA_API_URL"
fi

args=("$@")
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  # No screen: the window cannot open, so show the console self-test.
  [[ " ${args[*]-} " == *" --cli "* || " ${args[*]-} " == *" --test "* ]] || args+=(--cli)
fi
build/vellaquint-launcher "${args[@]}"
