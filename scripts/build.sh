#!/usr/bin/env bash
# Configures and builds one preset of CMakePresets.json: default, tsan or asan.
#   scripts/build.sh [PRESET] [TARGET...]     (default: every target of the preset)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
shift || true
case "$preset" in
  default) dir=build ;;
  *) dir="build-$preset" ;;
esac
# Configured once; after that the build re-runs CMake itself when a CMake file changes.
[[ -f $dir/build.ninja ]] || cmake --preset "$preset" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
