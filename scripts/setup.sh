#!/usr/bin/env bash
# Installs whatever the build, the launcher and the tests need and is not there yet.
# Debian 12; run as root or with sudo available.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates
  libcurl4-openssl-dev libssl-dev libsodium-dev libarchive-dev nlohmann-json3-dev libfmt-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libpng-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev
  xvfb xauth x11-utils xdotool imagemagick fonts-inter
  chromium nodejs npm
  curl zip unzip
  default-jdk aria2 acl
  ntfs-3g exfat-fuse exfatprogs desktop-file-utils
  clang-16 libclang-rt-16-dev llvm-16
)

# One query for the whole list: a start with nothing missing stays well under a second.
declare -A installed=()
while read -r name status; do
  [[ $status == ii* ]] && installed[${name%%:*}]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [[ -n ${installed[$p]:-} ]] || missing+=("$p")
done
# A machine that already has Node.js from elsewhere keeps it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "[setup] installing: ${missing[*]}"
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

source scripts/node-env.sh
vella_ensure_node20

if [[ -f package.json ]]; then
  if [[ ! -d node_modules ]] || [[ package-lock.json -nt node_modules ]]; then
    echo "[setup] installing npm packages"
    if [[ -f package-lock.json ]]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi
  fi
fi
