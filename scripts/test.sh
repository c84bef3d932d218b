#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ suites (with the
# window end-to-end tests under Xvfb), the ThreadSanitizer build of the back end,
# and the page's browser tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
source scripts/node-env.sh

jobs="$(nproc)"
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy

echo "== build"
scripts/build.sh default
echo "== C++ tests"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

if [[ "${VELLA_SKIP_TSAN:-}" != 1 ]]; then
  echo "== ThreadSanitizer build"
  scripts/build.sh tsan
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 600 -L tsan
fi

if [[ -d tests/ui ]] && ls tests/ui/*.test.mjs >/dev/null 2>&1; then
  echo "== page tests"
  node --test --test-concurrency="$jobs" tests/ui/
fi
echo "== all tests passed"
