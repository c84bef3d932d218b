#!/usr/bin/env bash
# Installs what is missing, builds and starts the launcher. Without VELLA_API_URL it
# points the launcher at the demo network on 127.0.0.1: the one scripts/demo-server.sh
# keeps running, as long as it answers (also when it runs an older build, which it says),
# else a demo server of its own, on the demo's fixed ports when they are free
# (tests/support/demo_server_main.cpp).
# Arguments are passed to the launcher ("--cli" for the console self-test).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The launcher and the demo server only: the tests are scripts/test.sh's.
scripts/build.sh default vellaquint-launcher vella-demo-server
# The desktop entry and icon that name the window in the desktop's bar and dock.
scripts/desktop-entry.sh || echo "[run] the desktop entry was not installed; the launcher starts all the same" >&2
source scripts/lib/demo-env.sh

demo_pid=""
cleanup() { [[ -n "$demo_pid" ]] && kill "$demo_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [[ -z "${VELLA_API_URL+x}" ]]; then
  env_file=build/demo-net/launcher.env
  # scripts/demo-server.sh's network while its server is alive and answers: it holds the
  # demo's fixed ports, so a mirror saved in the settings points at it. The file is read
  # in a subshell first, so a stale one (its script killed outright) leaves nothing behind.
  if [[ -f $env_file ]] &&
     (source "$env_file" && [[ -n ${VELLA_DEMO_PID:-} ]] && kill -0 "$VELLA_DEMO_PID" &&
      curl -fsS --noproxy '*' -m 2 -o /dev/null "$VELLA_API_URL/api/client/catalog/online") 2>/dev/null; then
    source "$env_file"
    echo "[run] the demo network of scripts/demo-server.sh at $VELLA_API_URL"
    # Its server started before the last build of the binary: still used, but said.
    if [[ build/tests/vella-demo-server -nt $env_file ]]; then
      echo "[run] the demo network of scripts/demo-server.sh runs an older build; restart it to serve the new one"
    fi
  else
    scripts/demo-network.sh build/demo-net
    portfile="$(mktemp)"
    build/tests/vella-demo-server --port-file "$portfile" --data build/demo-net &
    demo_pid=$!
    for _ in $(seq 1500); do [[ -s "$portfile" ]] && break; kill -0 "$demo_pid" 2>/dev/null || break; sleep 0.02; done
    [[ -s "$portfile" ]] || { echo "[run] the demo server did not start" >&2; exit 1; }
    vella_demo_env "http://127.0.0.1:$(cat "$portfile")"
    rm -f "$portfile"
    echo "[run] demo API at $VELLA_API_URL"
  fi
fi

args=("$@")
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  # No screen: the window cannot open, so show the console self-test.
  [[ " ${args[*]-} " == *" --cli "* || " ${args[*]-} " == *" --test "* ]] || args+=(--cli)
fi
build/vellaquint-launcher "${args[@]}"
