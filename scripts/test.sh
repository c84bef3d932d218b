#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ suites (with the
# window end-to-end tests under Xvfb), the ThreadSanitizer build of the back end,
# the page's browser tests, and the fuzz targets' short run when that script is
# there. Every stage runs even when an earlier one failed; one summary of all of
# them comes at the end, and the exit status is non-zero when any failed.
#
#   VELLA_SKIP_TSAN=1   leaves out the ThreadSanitizer build and its tests
#   VELLA_SKIP_BUILD=1  runs the tests on the builds already there (build/, build-tsan/)
#   VELLA_SKIP_FUZZ=1   leaves out the fuzz targets' run
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || { echo "== setup failed"; exit 1; }
source scripts/node-env.sh

# The machine's cores, or those this process is pinned to (nproc follows the affinity).
jobs="$(nproc)"
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy

logs="$(mktemp -d "${TMPDIR:-/tmp}/vella-test.XXXXXX")"
names=()
results=()
details=()

# run_stage NAME COMMAND...: runs the command, records passed/failed and its time.
run_stage() {
  local name="$1"
  shift
  echo "== $name"
  local start=$SECONDS status=0
  "$@" || status=$?
  names+=("$name")
  if ((status == 0)); then results+=("passed"); else results+=("failed"); fi
  details+=("exit $status, $((SECONDS - start)) s")
}

# skip_stage NAME WHY: a stage that could not run counts as failed.
skip_stage() {
  echo "== $1: not run ($2)"
  names+=("$1")
  results+=("failed")
  details+=("not run: $2")
}

last_result() { [[ "${results[-1]}" == passed ]]; }

# Failed tests of a ctest run, one a line.
ctest_failures() {
  local f="$1/Testing/Temporary/LastTestsFailed.log"
  [[ -s "$f" ]] && sed 's/^[0-9]*:/    /' "$f"
}

# build_stage NAME PRESET: builds, unless VELLA_SKIP_BUILD asks to use what is built.
build_stage() {
  if [[ "${VELLA_SKIP_BUILD:-}" == 1 ]]; then
    echo "== $1: skipped (VELLA_SKIP_BUILD=1)"
    names+=("$1")
    results+=("passed")
    details+=("skipped")
  else
    run_stage "$1" scripts/build.sh "$2"
  fi
}

build_stage "build" default
if last_result; then
  run_stage "C++ tests" ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300
  last_result || cxx_failed="$(ctest_failures build)"
else
  skip_stage "C++ tests" "the build failed"
fi

if [[ "${VELLA_SKIP_TSAN:-}" != 1 ]]; then
  build_stage "ThreadSanitizer build" tsan
  if last_result; then
    run_stage "ThreadSanitizer tests" env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
      ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 600 -L tsan
    last_result || tsan_failed="$(ctest_failures build-tsan)"
  else
    skip_stage "ThreadSanitizer tests" "the build failed"
  fi
fi

page_tap="$logs/page.tap"
if [[ -d tests/ui ]] && ls tests/ui/*.test.mjs >/dev/null 2>&1; then
  run_stage "page tests" node --test --test-concurrency="$jobs" \
    --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=tap --test-reporter-destination="$page_tap" tests/ui/
fi

if [[ -x scripts/fuzz.sh && "${VELLA_SKIP_FUZZ:-}" != 1 ]]; then
  run_stage "fuzz" scripts/fuzz.sh --ci
fi

echo
echo "== summary"
failed=0
for i in "${!names[@]}"; do
  printf '  %-24s %s (%s)\n' "${names[$i]}" "${results[$i]}" "${details[$i]}"
  [[ "${results[$i]}" == passed ]] && continue
  failed=$((failed + 1))
  case "${names[$i]}" in
    "C++ tests") [[ -n "${cxx_failed:-}" ]] && echo "$cxx_failed" ;;
    "ThreadSanitizer tests") [[ -n "${tsan_failed:-}" ]] && echo "$tsan_failed" ;;
    "page tests") [[ -f "$page_tap" ]] && grep -E '^ *not ok ' "$page_tap" | sed -E 's/^ *not ok [0-9]+ - /    /' ;;
  esac
done
rm -rf "$logs"
if ((failed > 0)); then
  echo "== $failed of ${#names[@]} stages failed"
  exit 1
fi
echo "== all ${#names[@]} stages passed"
