#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure.
#   HALVERN_QUICK=1 ./test.sh    skips the sanitizer builds (for quick local runs)
#   HALVERN_LONG=1 ./test.sh     also runs the tests labelled "long"
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh test

jobs=$(nproc)
exclude="long"
if [ "${HALVERN_LONG:-0}" = 1 ]; then exclude="^$"; fi

build() { # dir, then cmake options
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== build"
build build
# The session tests (label dbus) talk to stand-ins of the system services on
# a bus of their own.
echo "== tests"
(cd build && dbus-run-session -- ctest --output-on-failure -j "$jobs" -LE "$exclude|gui")

# The windows' tests: one private X server and session bus for all of them.
echo "== window tests (gui)"
scripts/gui-tests.sh build -LE "$exclude"

if [ "${HALVERN_QUICK:-0}" != 1 ]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
  build build-asan -DHALVERN_SANITIZE=address -DHALVERN_BUILD_BENCH=OFF \
    -DHALVERN_TEST_DIRS="platform;core;net;storage;peer;engine;shell;dialogs"
  (cd build-asan && dbus-run-session -- ctest --output-on-failure -j "$jobs" -LE "$exclude|nosan|gui")

  echo "== ThreadSanitizer (tests labelled tsan)"
  build build-tsan -DHALVERN_SANITIZE=thread -DHALVERN_BUILD_BENCH=OFF \
    -DHALVERN_TEST_DIRS="platform;core;net;storage;peer;engine"
  (cd build-tsan && ctest --output-on-failure -j "$jobs" -L tsan -LE "$exclude")
fi

if [ -x scripts/fuzz-smoke.sh ]; then
  echo "== fuzz smoke"
  scripts/fuzz-smoke.sh
fi
echo "== all tests passed"
