#!/usr/bin/env bash
# Runs the whole suite (scripts/test.sh) pinned to two cores, with a CPU load of its
# own beside it on the same two cores (one busy loop per core): a test that leans on
# timing fails here. Exits non-zero when anything failed.
#
#   scripts/test-under-load.sh                 the whole suite, once
#   scripts/test-under-load.sh CMD ARGS...     CMD instead, under the same load, e.g.
#     scripts/test-under-load.sh ctest --test-dir build-tsan -R Fetch --repeat until-fail:20
#
#   VELLA_LOAD_CORES=2,3   the two cores (default: the last two this shell may use)
#   VELLA_LOAD_RUNS=3      whole-suite runs in a row, stopping at the first that fails
#   VELLA_SKIP_TSAN=1      passed on: no ThreadSanitizer build and tests
#   VELLA_SKIP_BUILD=1     passed on: no builds at all, the tests run on build/ and build-tsan/
#   VELLA_SKIP_FUZZ=1      passed on: no fuzz run
#   VELLA_LOAD_AUTOGROUP=off    turn the kernel's session autogrouping off for the run (see below);
#                               without it the machine's setting is left as it is
set -uo pipefail
cd "$(dirname "$0")/.."

# The cores this shell may run on, one a line ("0-3,6" expanded).
allowed_cores() {
  local list part
  list="$(taskset -cp $$ | sed 's/.*: *//')"
  IFS=, read -ra parts <<<"$list"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}

cores="${VELLA_LOAD_CORES:-$(allowed_cores | tail -n 2 | paste -sd,)}"
runs="${VELLA_LOAD_RUNS:-1}"
echo "[load] pinned to cores $cores, with a busy loop on each"

# Builds come first, unpinned and unloaded: what is measured is the suite.
if (($# == 0)) && [[ "${VELLA_SKIP_BUILD:-}" != 1 ]]; then
  scripts/build.sh default || exit 1
  if [[ "${VELLA_SKIP_TSAN:-}" != 1 ]]; then scripts/build.sh tsan || exit 1; fi
fi

loops=()
autogroup_file=/proc/sys/kernel/sched_autogroup_enabled
autogroup_was=""
stop_loops() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null; done
  wait "${loops[@]}" 2>/dev/null
  if [[ -n $autogroup_was ]]; then echo "$autogroup_was" >"$autogroup_file"; fi
}
trap stop_loops EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The kernel's autogrouping puts every new session in a scheduling group of its own. On
# this kernel (EEVDF, 6.18) a fresh group beside the busy loops' group was seen waiting
# minutes in the run queue for under a second of CPU (a launcher started detached by the
# self-update: 220 s waiting, 0.3 s running); with autogrouping off the same test took
# 5 s every time. It is a setting of the whole machine, so it is changed only when asked,
# and put back when the run ends, by a signal too (a SIGKILL leaves it off).
if [[ "${VELLA_LOAD_AUTOGROUP:-}" == off ]]; then
  was="$(cat "$autogroup_file" 2>/dev/null)"
  if [[ $was == 0 ]]; then
    echo "[load] session autogrouping is off already"
  elif [[ -n $was ]] && echo 0 2>/dev/null >"$autogroup_file"; then
    autogroup_was="$was"
    echo "[load] session autogrouping off for the run"
  else
    echo "[load] session autogrouping cannot be turned off here; it stays as it is"
  fi
fi

IFS=, read -ra pinned <<<"$cores"
for core in "${pinned[@]}"; do
  taskset -c "$core" bash -c 'while :; do :; done' &
  loops+=("$!")
done

status=0
if (($# > 0)); then
  start=$SECONDS
  taskset -c "$cores" "$@" || status=$?
  echo "[load] exit $status after $((SECONDS - start)) s"
  exit "$status"
fi

for ((run = 1; run <= runs; run++)); do
  start=$SECONDS
  taskset -c "$cores" scripts/test.sh || status=$?
  echo "[load] run $run of $runs: $( ((status == 0)) && echo passed || echo failed) after $((SECONDS - start)) s"
  ((status == 0)) || break
done
exit "$status"
