#!/usr/bin/env bash
# Starts the demo network by hand and keeps it in the foreground until Ctrl-C. It
# writes the variables that point a launcher at it to build/demo-net/launcher.env:
#
#   scripts/demo-server.sh [--slow-java] [--slow-assets]
#   source build/demo-net/launcher.env && build/vellaquint-launcher   (another terminal)
#
# While it runs, scripts/run.sh uses it instead of starting a demo server of its own.
# The API listens on 127.0.0.1:28760 and its mirrors on 28761 and 28762 when those are
# free, so a mirror chosen in the settings is still there in the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/demo-env.sh
scripts/build.sh default vellaquint-launcher vella-demo-server >/dev/null
scripts/demo-network.sh build/demo-net

env_file=build/demo-net/launcher.env
portfile="$(mktemp)"
server_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
  rm -f "$portfile" "$env_file"
}
trap cleanup EXIT
trap 'exit 0' INT TERM
build/tests/vella-demo-server --port-file "$portfile" --data build/demo-net "$@" &
server_pid=$!
for _ in $(seq 1500); do [[ -s $portfile ]] && break; kill -0 "$server_pid" 2>/dev/null || break; sleep 0.02; done
[[ -s $portfile ]] || { echo "[demo] the demo server did not start" >&2; exit 1; }

vella_demo_env "http://127.0.0.1:$(cat "$portfile")"
vella_demo_env_file "$env_file"
echo "VELLA_DEMO_PID=$server_pid" >>"$env_file"
echo "[demo] demo network at $VELLA_API_URL; Ctrl-C stops it. For a launcher in another terminal:"
echo "  source $env_file && build/vellaquint-launcher"
wait "$server_pid"
