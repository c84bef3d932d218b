#!/usr/bin/env bash
# A second start of scripts/run.sh, with everything installed and built: the time from
# the command to the launcher's visible window, and the share of the set-up and build
# checks and of the demo network's preparation. Under a private Xvfb, with a fresh data
# folder each run; the page's outside requests go to a closed loopback proxy port.
#
#   bench/run_start.sh [runs]     (default 5; run scripts/run.sh once before)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-5}"
source scripts/lib/private-display.sh
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9
export NO_AT_BRIDGE=1
unset VELLA_API_URL

now() { date +%s.%N; }
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", (b - a) * 1000 }'; }
launcher_window() { xdotool search --onlyvisible --name '^Vellaquint Launcher$' 2>/dev/null | head -n1; }

printf '%-4s %10s %10s %12s %14s\n' run setup_ms build_ms demo_net_ms to_window_ms
for i in $(seq "$runs"); do
  t0="$(now)"; scripts/setup.sh >/dev/null; t1="$(now)"
  scripts/build.sh default vellaquint-launcher vella-demo-server >/dev/null; t2="$(now)"
  scripts/demo-network.sh build/demo-net >/dev/null; t3="$(now)"

  export APPDATA="$work/appdata-$i"
  start="$(now)"
  scripts/run.sh >"$work/run-$i.log" 2>&1 &
  run_pid=$!
  for _ in $(seq 3000); do [[ -n "$(launcher_window)" ]] && break; sleep 0.01; done
  shown="$(now)"
  [[ -n "$(launcher_window)" ]] || { cat "$work/run-$i.log" >&2; echo "no window" >&2; exit 1; }
  printf '%-4s %10s %10s %12s %14s\n' "$i" "$(ms "$t0" "$t1")" "$(ms "$t1" "$t2")" "$(ms "$t2" "$t3")" "$(ms "$start" "$shown")"
  # Ends this run's launcher and demo server: the children of its run.sh.
  pkill -TERM -P "$run_pid" 2>/dev/null || true
  wait "$run_pid" 2>/dev/null || true
  for _ in $(seq 500); do [[ -z "$(launcher_window)" ]] && break; sleep 0.01; done
done
