#!/usr/bin/env bash
# Installs what is missing, builds the two programs (Release, in a folder of
# their own), installs them into ~/.local and starts the installed one with the
# given arguments: the desktop program on a display, else the headless one.
#   HALVERN_PREFIX=DIR ./run.sh   installs under DIR instead of ~/.local
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
prefix="${HALVERN_PREFIX:-$HOME/.local}"
build="$here/build-run"
log="$build/build.log"
cd "$here"
scripts/deps.sh build
mkdir -p "$build"
# Configured once; the build itself configures again when a CMakeLists changes.
if [ ! -f "$build/build.ninja" ]; then
  echo "Configuring (log: $build/configure.log)"
  if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVERN_BUILD_BENCH=OFF \
      -DHALVERN_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >"$build/configure.log" 2>&1; then
    tail -n 30 "$build/configure.log"; echo "Configuring failed; the whole log is in $build/configure.log"; exit 1
  fi
fi
# The compiler's lines go to the log; the terminal gets one line of progress.
status=0
cmake --build "$build" -j "$(nproc)" --target halvern halvern-headless 2>&1 | tee "$log" |
  awk '/^\[[1-9][0-9]*\/[0-9]+\] /{ if (!shown) printf "Building (log: %s)\n", logfile; shown = 1
                               if (tty) printf "\r  %s ", $1; fflush() }
       END{ if (shown && tty) print "" }' logfile="$log" tty="$([ -t 1 ] && echo 1 || echo 0)" ||
  status=$?
if [ "$status" -ne 0 ]; then
  grep -E 'error|FAILED' "$log" | head -n 20 || true
  echo "The build failed; the whole log is in $log"; exit 1
fi
if ! cmake --install "$build" --prefix "$prefix" >"$build/install.log" 2>&1; then
  tail -n 20 "$build/install.log"; echo "Installing into $prefix failed"; exit 1
fi
cd "$OLDPWD" 2>/dev/null || true
prog=halvern-headless
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then prog=halvern; fi
exec "$prefix/bin/$prog" "$@"
