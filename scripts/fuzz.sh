#!/usr/bin/env bash
# Builds the fuzz preset (clang-16, libFuzzer, AddressSanitizer and UBSan) and runs its
# targets.
#   scripts/fuzz.sh [target|all] [seconds]   longer local runs (default: all, 600 s each);
#                                            what a target finds new is kept in
#                                            build-fuzz/corpus/<target>, crashes in
#                                            build-fuzz/findings/
#   scripts/fuzz.sh --ci                     every target over its seeds plus a short
#                                            fixed time (VELLA_FUZZ_CI_SECONDS, 20 s),
#                                            as many at once as there are cores;
#                                            non-zero on any finding
#   scripts/fuzz.sh --list                   the target names
# A finding's input is printed with the command that replays it; once fixed, copy the
# input into fuzz/corpus/<target>/ so every later run checks it.
set -euo pipefail
cd "$(dirname "$0")/.."

# name max_len malloc_limit_mb rss_limit_mb
# The JSON readers are also bounded inside each target (peak heap within a fixed
# multiple of the input, see fuzz/fuzz_support.hpp); these limits are the backstop.
TARGETS=(
  "bridge        16384   64 1536"
  "replies       16384   64 1536"
  "stored_files  16384   64 1536"
  "build_plan    16384   64 1536"
  "game_meta     16384   64 1536"
  "chat_frames   16384   64 1536"
  "signature      4096   64 1536"
  "text_rules     4096   64 1536"
  "extract_zip   65536  256 2048"
  "extract_targz 65536  256 2048"
)

names() { for row in "${TARGETS[@]}"; do set -- $row; echo "$1"; done; }

mode=local
case "${1:-all}" in
  --ci) mode=ci; shift ;;
  --list) names; exit 0 ;;
  -h|--help) sed -n 2,14p "$0"; exit 0 ;;
esac
which="${1:-all}"
if [[ $mode == ci ]]; then seconds="${VELLA_FUZZ_CI_SECONDS:-20}"; else seconds="${2:-600}"; fi
if [[ $which != all ]] && ! names | grep -qx "$which"; then
  echo "fuzz: no target \"$which\" (scripts/fuzz.sh --list)" >&2
  exit 2
fi

jobs="$(nproc)"
build=build-fuzz
echo "== fuzz: building the fuzz preset"
cmake --preset fuzz >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_all

# Nothing a target does may reach the network.
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy VELLA_MIRRORS
export VELLA_API_FALLBACKS=""
work="$(mktemp -d "${TMPDIR:-/tmp}/vella-fuzz-run-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export APPDATA="$work/appdata"
# A target that stops on a finding leaves its scratch folder behind; here it goes with the run.
export TMPDIR="$work/tmp"
mkdir -p "$APPDATA" "$TMPDIR" "$build/findings" "$build/logs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
[[ -x /usr/lib/llvm-16/bin/llvm-symbolizer ]] && export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# run_one <row>: one target for $seconds; its result line goes to $work/<name>.line.
run_one() {
  set -- $1
  local name=$1 max_len=$2 malloc_mb=$3 rss_mb=$4
  local log="$build/logs/$name.log" corpus
  if [[ $mode == ci ]]; then corpus="$work/corpus-$name"; else corpus="$build/corpus/$name"; fi
  mkdir -p "$corpus"
  local rc=0
  "$build/fuzz/fuzz_$name" -dict=fuzz/json.dict -max_len="$max_len" -malloc_limit_mb="$malloc_mb" \
    -rss_limit_mb="$rss_mb" -timeout=10 -max_total_time="$seconds" -print_final_stats=1 -print_funcs=0 \
    -artifact_prefix="$build/findings/$name-" "$corpus" "fuzz/corpus/$name" >"$log" 2>&1 || rc=$?
  local runs
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  if ((rc == 0)); then
    printf 'fuzz %-14s ok      %9s runs in %ss, %s seeds\n' "$name" "${runs:-?}" "$seconds" \
      "$(ls "fuzz/corpus/$name" | wc -l)" >"$work/$name.line"
  else
    local input what
    input="$(sed -n 's/.*Test unit written to //p' "$log" | tail -1)"
    what="$(grep -m1 -E '^oracle: |ERROR: (AddressSanitizer|libFuzzer|LeakSanitizer)|runtime error:' "$log" || true)"
    {
      printf 'fuzz %-14s FAILED  %s\n' "$name" "${what:-exit code $rc}"
      printf '     input: %s\n     replay: %s %s\n     log: %s\n' "${input:-none}" "$build/fuzz/fuzz_$name" \
        "${input:-}" "$log"
    } >"$work/$name.line"
    return 1
  fi
}

selected=()
for row in "${TARGETS[@]}"; do
  set -- $row
  [[ $which == all || $which == "$1" ]] && selected+=("$row")
done
echo "== fuzz: ${#selected[@]} target(s), ${seconds}s each, up to $jobs at once"
running=0
for row in "${selected[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$row" &
  running=$((running + 1))
done
wait || true

failed=()
for row in "${selected[@]}"; do
  set -- $row
  [[ -f $work/$1.line ]] || printf 'fuzz %-14s FAILED  no result (see %s)\n' "$1" "$build/logs/$1.log" >"$work/$1.line"
  cat "$work/$1.line"
  if grep -q ' FAILED ' "$work/$1.line"; then failed+=("$1"); fi
done
if ((${#failed[@]})); then
  echo "== fuzz: ${#failed[@]} of ${#selected[@]} target(s) failed: ${failed[*]}"
  exit 1
fi
echo "== fuzz: all ${#selected[@]} target(s) passed"
