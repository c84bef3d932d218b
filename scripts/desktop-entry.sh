#!/usr/bin/env bash
# The launcher's desktop entry and icon for this user alone, so a desktop that names
# windows by their app id (GNOME on Wayland) shows the launcher's «V» and name.
#   scripts/desktop-entry.sh            install (or refresh) them; quiet when nothing changed
#   scripts/desktop-entry.sh --remove   remove them again
# They go to $XDG_DATA_HOME (default ~/.local/share): applications/ and icons/hicolor/.
# The entry starts the launcher as scripts/run.sh of this checkout does.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# The window's app id and WM_CLASS (the launcher's program name) are this name.
name=vellaquint-launcher
data="${XDG_DATA_HOME:-$HOME/.local/share}"
apps="$data/applications"
icons="$data/icons/hicolor"
sizes=(16 32 48 64 128 256)

if [[ ${1:-} == --remove ]]; then
  rm -f "$apps/$name.desktop"
  for s in "${sizes[@]}"; do rm -f "$icons/${s}x${s}/apps/$name.png"; done
  echo "[desktop] removed $apps/$name.desktop and its icons"
  exit 0
fi
[[ $# -eq 0 ]] || { echo "usage: $0 [--remove]" >&2; exit 2; }

# Exec's own quoting: the path in double quotes with ", `, $ and \ escaped; the file's
# string escaping then doubles every backslash.
quoted="$root/scripts/run.sh"
quoted="${quoted//\\/\\\\}"; quoted="${quoted//\"/\\\"}"; quoted="${quoted//\`/\\\`}"; quoted="${quoted//\$/\\\$}"
quoted="\"${quoted//\\/\\\\}\""
entry="[Desktop Entry]
Type=Application
Name=Vellaquint Launcher
Comment=Vellaquint game network launcher
Exec=$quoted
Icon=$name
Terminal=false
Categories=Game;
StartupWMClass=$name
"

changed=0
# Written beside the target and renamed over it, only when it differs.
put() {
  local target="$1" source="$2" tmp
  if [[ -f $target ]] && cmp -s "$source" "$target"; then return 0; fi
  mkdir -p "$(dirname "$target")"
  tmp="$(mktemp "$(dirname "$target")/.$name.XXXXXX")"
  cat "$source" >"$tmp" && chmod 0644 "$tmp" && mv -f "$tmp" "$target" || { rm -f "$tmp"; return 1; }
  changed=1
}
for s in "${sizes[@]}"; do put "$icons/${s}x${s}/apps/$name.png" "$root/assets/icons/vellaquint-$s.png"; done
entry_file="$(mktemp)"
trap 'rm -f "$entry_file"' EXIT
printf '%s' "$entry" >"$entry_file"
put "$apps/$name.desktop" "$entry_file"
if ((changed)); then
  # Desktops read the folder again when its time changes.
  touch "$icons" 2>/dev/null || true
  echo "[desktop] installed $apps/$name.desktop (scripts/desktop-entry.sh --remove removes it)"
fi
