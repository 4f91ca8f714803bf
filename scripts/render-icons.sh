#!/usr/bin/env bash
# Renders res/icons/halvern.svg into the PNGs beside it (run after editing the
# drawing; the PNGs are committed). Needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../res/icons"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" halvern.svg -o "halvern-$size.png"
done
