#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, the ones labelled "long"
# included. Exits non-zero on any failure.
#   HALVERN_QUICK=1 ./test.sh    skips the sanitizer builds (for quick local runs)
# The long tests run in the background while the sanitizer builds build and
# test; their output is shown when they end.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh test

jobs=$(nproc)
# The ordinary runs leave out the long tests; they get a run of their own.
exclude="long"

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

# --- long tests, in the background ---
long_log=build/long-tests.log
long_pid=""
stop_long() { if [ -n "$long_pid" ]; then kill -- -"$long_pid" 2>/dev/null || true; fi; }
trap stop_long EXIT
echo "== long tests: started in the background (output in $long_log)"
long_start=$SECONDS
set -m  # its own process group, so a failure below stops the whole run
# Verbose: what they say (kills mid-download, sizes) is shown even when they pass.
(cd build && exec ctest -V -j "$jobs" -L long) >"$long_log" 2>&1 &
long_pid=$!
set +m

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

echo "== long tests: waiting"
long_status=0
wait "$long_pid" || long_status=$?
long_pid=""
cat "$long_log"
echo "== long tests: exit status $long_status after $((SECONDS - long_start)) s"
[ "$long_status" -eq 0 ]
echo "== all tests passed"
