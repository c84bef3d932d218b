#!/usr/bin/env bash
# Builds what the demo network serves that needs the JDK: the demo game's client.jar
# and a small Java runtime packed as the vendor's tar.gz. Output: build/demo-net/
# (git ignores it). Skips work that is already up to date.
#   scripts/demo-network.sh [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/demo-net}"
mkdir -p "$out"
# One build at a time per folder: tests that start together wait for the first, then find
# everything up to date.
exec 9>"$out/.lock"
flock 9

src_dir=demo/game/src
stamp="$out/game.stamp"
sum="$(cat $(find "$src_dir" -name '*.java' | sort) | sha256sum | cut -d' ' -f1)"
if [[ ! -f "$out/client.jar" || ! -f "$stamp" || "$(cat "$stamp")" != "$sum" ]]; then
  classes="$(mktemp -d)"
  trap 'rm -rf "$classes"' EXIT
  # Class files for the runtime we ship (17), whatever javac the machine has.
  javac --release 17 -d "$classes" $(find "$src_dir" -name '*.java')
  jar --create --file "$out/client.jar.tmp" -C "$classes" .
  mv "$out/client.jar.tmp" "$out/client.jar"
  echo "$sum" > "$stamp"
  echo "[demo] client.jar built"
fi

# The runtime: jlink of the system's JDK, only the modules the demo game needs.
jdk_home="$(dirname "$(dirname "$(readlink -f "$(command -v jlink)")")")"
# Packed already from this JDK, unchanged since: nothing to do (asking the JDK its
# version starts a JVM, which would cost every start of scripts/run.sh).
jdk_stamp="$out/runtime/jdk"
jdk_id="$jdk_home $(grep -s '^JAVA_RUNTIME_VERSION=' "$jdk_home/release" || true)"
if [[ -f $jdk_stamp && "$(cat "$jdk_stamp")" == "$jdk_id" ]] && compgen -G "$out/runtime/*.tar.gz" >/dev/null; then
  exit 0
fi
# "17.0.15+6-Debian-1deb12u1" gives the version "17.0.15+6" and the feature release 17.
full_version="$("$jdk_home/bin/java" -XshowSettings:properties -version 2>&1 |
  sed -n 's/^ *java.runtime.version = //p' | sed 's/-.*//')"
feature="${full_version%%[.+]*}"
archive="$out/runtime/jre${full_version}-linux-amd64-full.tar.gz"
if [[ ! -f "$archive" ]]; then
  rm -rf "$out/runtime"
  mkdir -p "$out/runtime"
  work="$(mktemp -d)"
  top="jre-${full_version}-full"
  "$jdk_home/bin/jlink" --add-modules java.base,java.desktop,java.logging \
    --strip-debug --no-header-files --no-man-pages --compress=2 --output "$work/$top"
  tar -C "$work" -czf "$archive.tmp" "$top"
  mv "$archive.tmp" "$archive"
  rm -rf "$work"
  echo "$feature" > "$out/runtime/feature"
  echo "$full_version" > "$out/runtime/version"
  echo "[demo] Java $full_version runtime packed"
fi
echo "$jdk_id" > "$jdk_stamp"
