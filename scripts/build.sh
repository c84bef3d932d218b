#!/usr/bin/env bash
# Configures and builds one preset of CMakePresets.json: default, tsan or asan.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
case "$preset" in
  default) dir=build ;;
  *) dir="build-$preset" ;;
esac
cmake --preset "$preset" >/dev/null
cmake --build "$dir" -j "$(nproc)"
