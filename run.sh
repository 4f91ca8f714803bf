#!/usr/bin/env bash
# Installs what is missing, builds the two programs (Release, in a folder of
# their own) and starts one with the given arguments: the desktop program on a
# display, else the headless one.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
scripts/deps.sh build
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVERN_BUILD_BENCH=OFF \
  -DHALVERN_BUILD_TESTS=OFF >/dev/null
cmake --build build-run -j "$(nproc)" --target halvern halvern-headless
cd "$OLDPWD" 2>/dev/null || true
for prog in halvern halvern-headless; do
  bin="$here/build-run/apps/$prog/$prog"
  if [ "$prog" = halvern ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then continue; fi
  if [ -x "$bin" ]; then exec "$bin" "$@"; fi
done
echo "No program was built."
exit 1
