#!/usr/bin/env bash
# build_fetch against aria2c -j6, same URLs and per-file SHA-256, both into /dev/shm.
#   (a) 2,000 files of 1-64 KiB, 20 ms before each reply  (floor: 2000 / 6 * 20 ms = 6.67 s)
#   (b) 20 files of 50 MiB
# First aria2c without the delay, to show the server is not the bottleneck.
#
#   bench/fetch/run.sh [build dir]     (needs aria2c: apt-get install -y aria2)
set -euo pipefail
BUILD=${1:-build}
SERVER=$BUILD/bench/fetch/fetch-bench-server
CLIENT=$BUILD/bench/fetch/fetch-bench-client
command -v aria2c >/dev/null || { echo "aria2c is not installed" >&2; exit 1; }
WORK=/dev/shm/vella-fetch-bench.$$
mkdir -p "$WORK"
export APPDATA=$WORK/appdata VELLA_API_FALLBACKS= NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
unset VELLA_MIRRORS http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy || true
trap 'rm -rf "$WORK"; [ -n "${SRV_PID:-}" ] && kill "$SRV_PID" 2>/dev/null || true' EXIT

now() { date +%s.%N; }

aria_list() {  # port, out dir
  python3 - "$WORK/manifest.json" "$1" "$2" > "$WORK/aria.txt" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
for f in m:
    print(f"http://127.0.0.1:{sys.argv[2]}/download/{f['path']}?mode=bench")
    d, _, name = f["path"].rpartition("/")
    print(f"  dir={sys.argv[3]}/{d}\n  out={name}\n  checksum=sha-256={f['sha256']}")
PY
}

time_aria() {  # port -> seconds
  rm -rf "$WORK/aria"
  aria_list "$1" "$WORK/aria"
  local t0 t1
  t0=$(now)
  aria2c -j6 -i "$WORK/aria.txt" --max-connection-per-server=1 --split=1 --file-allocation=none \
    --allow-overwrite=true --auto-file-renaming=false --console-log-level=error --summary-interval=0 \
    --download-result=hide -q
  t1=$(now)
  rm -rf "$WORK/aria"
  python3 -c "print(f'{$t1-$t0:.3f}')"
}

time_ours() {  # port -> client line
  rm -rf "$WORK/ours" "$APPDATA"
  "$CLIENT" "http://127.0.0.1:$1" "$WORK/manifest.json" "$WORK/ours"
  rm -rf "$WORK/ours"
}

for set in a b; do
  coproc SRV { exec "$SERVER" --set "$set" --delay-ms 20 --manifest "$WORK/manifest.json"; }
  SRV_PID=$SRV_PID
  read -r FAST DELAYED <&"${SRV[0]}"
  if [ "$set" = a ]; then port=$DELAYED; else port=$FAST; fi
  check=$(time_aria "$FAST")
  aria=$(time_aria "$port")
  ours_line=$(time_ours "$port")
  ours=$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$ours_line")
  idle=$(sed -E 's/.*idle_rss_kb=([0-9]+).*/\1/' <<<"$ours_line")
  peak=$(sed -E 's/.*peak_rss_kb=([0-9]+).*/\1/' <<<"$ours_line")
  echo "set $set: aria2c without delay ${check}s (server check); aria2c ${aria}s; build_fetch ${ours}s;" \
       "ratio $(python3 -c "print(f'{$ours/$aria:.3f}')"); memory above idle $(( (peak - idle) / 1024 )) MiB" \
       "(idle ${idle} KiB, peak ${peak} KiB); ${ours_line##*result=}"
  exec {SRV[1]}>&-
  wait "$SRV_PID" || true
  SRV_PID=
done
