#!/usr/bin/env bash
# Installs what is missing, builds Release and starts the program with the given arguments.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
scripts/deps.sh build
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVERN_BUILD_BENCH=OFF >/dev/null
cmake --build build-release -j "$(nproc)" --target all
cd "$OLDPWD" 2>/dev/null || true
for prog in halvern halvern-headless; do
  bin="$here/build-release/apps/$prog/$prog"
  if [ "$prog" = halvern ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then continue; fi
  if [ -x "$bin" ]; then exec "$bin" "$@"; fi
done
echo "Built the engine libraries; no program to start yet."
