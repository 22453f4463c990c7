#!/usr/bin/env bash
# Renders the PNG icons from dist/icons/sonivane.svg; run it after changing the drawing
# and commit the PNGs (the build does not need an SVG renderer).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v rsvg-convert >/dev/null || scripts/install-deps.sh --test
for size in 48 256; do
  rsvg-convert -w "$size" -h "$size" dist/icons/sonivane.svg -o "dist/icons/sonivane-$size.png"
done
