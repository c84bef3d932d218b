#!/usr/bin/env bash
# A screenshot of the signed-in main screen (see scripts/screenshot-window.sh).
#   scripts/screenshot-signed-in.sh [out.png] [build-dir]   (default: out/signed-in.png, build)
#   VELLA_SHOT_ADMIN=1 ...   the demo administrator instead of the demo player
set -euo pipefail
cd "$(dirname "$0")/.."
export VELLA_SHOT_SESSION="${VELLA_SHOT_ADMIN:+admin}"
VELLA_SHOT_SESSION="${VELLA_SHOT_SESSION:-player}" VELLA_SHOT_SETTLE="${VELLA_SHOT_SETTLE:-4}" \
  exec scripts/screenshot-window.sh "${1:-out/signed-in.png}" "${2:-build}"
