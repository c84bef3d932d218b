#!/usr/bin/env bash
# Renders the drawn images from their SVG sources into the files the launcher ships.
# Needs python3, rsvg-convert (Debian librsvg2-bin) and ImageMagick; the rendered files are
# committed, so a normal build needs none of these.
set -euo pipefail
cd "$(dirname "$0")"
root=..
python3 make_art.py

cp mark.svg "$root/ui/favicon.svg"
mkdir -p "$root/ui/img" "$root/assets/icons"

# logo.png: 1024×1024, 8-bit RGB without alpha.
rsvg-convert -w 1024 -h 1024 logo.svg -o /tmp/vella-logo.png
convert /tmp/vella-logo.png -background '#090A0F' -alpha remove -alpha off -strip PNG24:"$root/ui/logo.png"

for bg in bg-default bg-event; do
  rsvg-convert -w 1920 -h 1080 "$bg.svg" -o "/tmp/vella-$bg.png"
  convert "/tmp/vella-$bg.png" -alpha off -strip -sampling-factor 4:2:0 -interlace Plane -quality 86 "$root/ui/img/$bg.jpg"
done

# Window and desktop icons; the 16×16 one also as raw RGBA rows (1,024 bytes) for the window.
for s in 16 32 48 64 128 256; do
  rsvg-convert -w "$s" -h "$s" icon.svg -o "/tmp/vella-icon-$s.png"
  convert "/tmp/vella-icon-$s.png" -alpha on -strip PNG32:"$root/assets/icons/vellaquint-$s.png"
done
convert "$root/assets/icons/vellaquint-16.png" -depth 8 rgba:"$root/assets/icons/window-icon-16.rgba"
rm -f /tmp/vella-*.png
