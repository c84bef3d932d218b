#!/usr/bin/env bash
# build_fetch against the strongest fair baseline on the same URLs and per-file SHA-256,
# everything into /dev/shm, samples interleaved in one run (min / median / max):
#   (a) 2,000 files of 1-64 KiB, 20 ms before each reply  (floor: 2000 / 6 * 20 ms = 6.67 s)
#       baseline: aria2c -j6 with its checksums (the reply delay bounds every client)
#   (b) 20 files of 50 MiB
#       baseline: curl -Z --parallel-max 6, then a digest check on every core
#       (openssl dgst -sha256, one process per core, compared with the manifest);
#       aria2c -j6 as a second row
# First aria2c without the delay, to show the server is not the bottleneck.
#
#   bench/fetch/run.sh [build dir] [rounds] ["a b"]   (needs aria2c, curl and openssl)
set -euo pipefail
BUILD=${1:-build}
ROUNDS=${2:-3}
SETS=${3:-a b}
SERVER=$BUILD/bench/fetch/fetch-bench-server
CLIENT=$BUILD/bench/fetch/fetch-bench-client
command -v aria2c >/dev/null || { echo "aria2c is not installed" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }
WORK=/dev/shm/vella-fetch-bench.$$
mkdir -p "$WORK"
export APPDATA=$WORK/appdata VELLA_API_FALLBACKS= NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
unset VELLA_MIRRORS http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy || true
trap 'rm -rf "$WORK"; [ -n "${SRV_PID:-}" ] && kill "$SRV_PID" 2>/dev/null || true' EXIT
CORES=$(nproc)

now() { date +%s.%N; }

lists() {  # port, out dir: aria2c input, curl config, and per core a file list and its digests
  python3 - "$WORK/manifest.json" "$1" "$2" "$WORK" "$CORES" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
port, out, work, cores = sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
names = [open(f"{work}/files{i}", "w") for i in range(cores)]
sums = [open(f"{work}/sums{i}.txt", "w") for i in range(cores)]
with open(f"{work}/aria.txt", "w") as aria, open(f"{work}/curl.cfg", "w") as curl:
    for i, f in enumerate(sorted(m, key=lambda f: -f.get("size", 0))):
        url = f"http://127.0.0.1:{port}/download/{f['path']}?mode=bench"
        d, _, name = f["path"].rpartition("/")
        aria.write(f"{url}\n  dir={out}/{d}\n  out={name}\n  checksum=sha-256={f['sha256']}\n")
        curl.write(f'url = "{url}"\noutput = "{out}/{f["path"]}"\n')
        names[i % cores].write(f"{out}/{f['path']}\0")
        sums[i % cores].write(f"{f['sha256']} *{out}/{f['path']}\n")
PY
}

time_aria() {  # port -> seconds
  rm -rf "$WORK/aria"
  lists "$1" "$WORK/aria"
  local t0 t1
  t0=$(now)
  aria2c -j6 -i "$WORK/aria.txt" --max-connection-per-server=1 --split=1 --file-allocation=none \
    --allow-overwrite=true --auto-file-renaming=false --console-log-level=error --summary-interval=0 \
    --download-result=hide -q
  t1=$(now)
  rm -rf "$WORK/aria"
  python3 -c "print(f'{$t1-$t0:.3f}')"
}

time_curl() {  # port -> seconds: six transfers at once, then every digest checked on all cores
  rm -rf "$WORK/curl"
  lists "$1" "$WORK/curl"
  local t0 t1 i pids=()
  t0=$(now)
  curl -s --no-progress-meter -f -Z --parallel-max 6 --create-dirs -K "$WORK/curl.cfg"
  for ((i = 0; i < CORES; i++)); do
    if [ -s "$WORK/files$i" ]; then
      xargs -0 openssl dgst -sha256 -r < "$WORK/files$i" | cmp -s - "$WORK/sums$i.txt" & pids+=($!)
    fi
  done
  for p in "${pids[@]}"; do wait "$p" || { echo "curl run: digest mismatch" >&2; exit 1; }; done
  t1=$(now)
  rm -rf "$WORK/curl"
  python3 -c "print(f'{$t1-$t0:.3f}')"
}

time_ours() {  # port -> client line
  rm -rf "$WORK/ours" "$APPDATA"
  "$CLIENT" "http://127.0.0.1:$1" "$WORK/manifest.json" "$WORK/ours"
  rm -rf "$WORK/ours"
}

stats() {  # values... -> "median (min-max)"
  python3 -c "import statistics,sys; v=[float(x) for x in sys.argv[1:]]; print(f'{statistics.median(v):.3f} s ({min(v):.3f}-{max(v):.3f})')" "$@"
}
median() { python3 -c "import statistics,sys; print(statistics.median(float(x) for x in sys.argv[1:]))" "$@"; }

for set in $SETS; do
  coproc SRV { exec "$SERVER" --set "$set" --delay-ms 20 --manifest "$WORK/manifest.json"; }
  SRV_PID=$SRV_PID
  read -r FAST DELAYED <&"${SRV[0]}"
  if [ "$set" = a ]; then port=$DELAYED; else port=$FAST; fi
  echo "set $set: aria2c without delay $(time_aria "$FAST")s (server check)"
  ours=() aria=() curl=() peaks=()
  for ((r = 1; r <= ROUNDS; r++)); do
    # The order turns each round so a busy machine weighs on every client alike.
    if ((r % 2)); then order="ours base"; else order="base ours"; fi
    for who in $order; do
      if [ "$who" = ours ]; then
        line=$(time_ours "$port")
        ours+=("$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$line")")
        idle=$(sed -E 's/.*idle_rss_kb=([0-9]+).*/\1/' <<<"$line")
        peak=$(sed -E 's/.*peak_rss_kb=([0-9]+).*/\1/' <<<"$line")
        peaks+=($(((peak - idle) / 1024)))
        [ "${line##*result=}" = ok ] || echo "  build_fetch: ${line##*result=}"
      else
        aria+=("$(time_aria "$port")")
        [ "$set" = b ] && curl+=("$(time_curl "$port")")
      fi
    done
  done
  echo "  build_fetch                         $(stats "${ours[@]}"); memory above idle ${peaks[*]} MiB"
  echo "  aria2c -j6                          $(stats "${aria[@]}")"
  if [ "$set" = b ]; then
    echo "  curl -Z --parallel-max 6 + openssl  $(stats "${curl[@]}")"
    echo "  ratio (medians) to curl + digest check: $(python3 -c "print(f'{$(median "${ours[@]}")/$(median "${curl[@]}"):.2f}')");" \
         "to aria2c: $(python3 -c "print(f'{$(median "${ours[@]}")/$(median "${aria[@]}"):.2f}')")"
  else
    echo "  ratio (medians) to aria2c: $(python3 -c "print(f'{$(median "${ours[@]}")/$(median "${aria[@]}"):.2f}')")"
  fi
  exec {SRV[1]}>&-
  wait "$SRV_PID" || true
  SRV_PID=
done
