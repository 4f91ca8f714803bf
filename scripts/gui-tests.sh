#!/usr/bin/env bash
# Runs the tests labelled gui in one build folder on a private X server
# (a free display) inside a private session bus.
#   scripts/gui-tests.sh BUILD_DIR [ctest options]
set -euo pipefail
build=$1; shift
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x900x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
read -r -t 20 display <&3
export DISPLAY=":$display"
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export GDK_BACKEND=x11
mkdir -p "$build/screenshots"
cd "$build"
dbus-run-session -- ctest --output-on-failure -L gui "$@"
