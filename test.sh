#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, the ones labelled "long"
# included. Every phase whose build succeeded runs, whatever an earlier one
# said; the end prints each phase's verdict and time and exits non-zero if
# any phase failed.
#   HALVERN_QUICK=1 ./test.sh    skips the sanitizer builds (for quick local runs)
# The long tests run in the background while the sanitizer builds build and
# test; their output is shown when they end.
set -uo pipefail
cd "$(dirname "$0")"
scripts/deps.sh test || { echo "== installing the packages failed"; exit 1; }

jobs=$(nproc)
# The ordinary runs leave out the long tests; they get a run of their own.
exclude="long"
run_start=$SECONDS

verdicts=()
passed=0
failed=0
# phase NAME COMMAND...: runs one phase, keeps its verdict and time.
phase() {
  local name=$1; shift
  local start=$SECONDS status=0
  echo "== $name"
  "$@" || status=$?
  local took=$((SECONDS - start))
  if [ "$status" -eq 0 ]; then
    verdicts+=("passed  $(printf '%5d' "$took") s  $name"); passed=$((passed + 1))
  else
    verdicts+=("FAILED  $(printf '%5d' "$took") s  $name (exit $status)"); failed=$((failed + 1))
  fi
  return "$status"
}
# A phase that cannot run because what it needs failed.
not_run() {
  verdicts+=("FAILED      -    $1 (not run: $2 failed)"); failed=$((failed + 1))
}

build() { # dir, target, then cmake options
  local dir=$1 target=$2; shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null &&
    cmake --build "$dir" -j "$jobs" --target "$target"
}
main_tests() {
  # The session tests (label dbus) talk to stand-ins of the system services on
  # a bus of their own.
  (cd build && dbus-run-session -- ctest --output-on-failure -j "$jobs" -LE "$exclude|gui")
}

long_log=build/long-tests.log
long_pid=""
stop_long() { if [ -n "$long_pid" ]; then kill -- -"$long_pid" 2>/dev/null || true; fi; }
trap stop_long EXIT

if phase "build" build build all; then
  # --- long tests, in the background, whatever the phases below say ---
  echo "== long tests: started in the background (output in $long_log)"
  long_start=$SECONDS
  set -m  # its own process group, so that an interrupted run stops it whole
  # Verbose: what they say (kills mid-download, sizes) is shown even when they pass.
  (cd build && exec ctest -V -j "$jobs" -L long) >"$long_log" 2>&1 &
  long_pid=$!
  set +m
  phase "tests" main_tests
  # The windows' tests: one private X server and session bus for all of them.
  phase "window tests (gui)" scripts/gui-tests.sh build -LE "$exclude"
else
  not_run "tests" build
  not_run "window tests (gui)" build
fi

if [ "${HALVERN_QUICK:-0}" != 1 ]; then
  # One clang build with AddressSanitizer and UndefinedBehaviorSanitizer serves
  # the tests and the libFuzzer targets; it builds only the tests it runs.
  asan_dirs="platform;core;net;storage;peer;engine;shell;dialogs"
  if phase "AddressSanitizer + UndefinedBehaviorSanitizer: build" build build-asan test_programs \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DHALVERN_SANITIZE=address -DHALVERN_BUILD_BENCH=OFF -DHALVERN_BUILD_FUZZ=ON \
      -DHALVERN_TEST_DIRS="$asan_dirs" -DHALVERN_TEST_SKIP_LABELS="$exclude;nosan;gui"; then
    phase "AddressSanitizer + UndefinedBehaviorSanitizer: tests" \
      bash -c "cd build-asan && dbus-run-session -- ctest --output-on-failure -j $jobs -LE '$exclude|nosan|gui'"
  else
    not_run "AddressSanitizer + UndefinedBehaviorSanitizer: tests" "its build"
  fi

  if phase "ThreadSanitizer: build" build build-tsan test_programs \
      -DHALVERN_SANITIZE=thread -DHALVERN_BUILD_BENCH=OFF \
      -DHALVERN_TEST_DIRS="platform;core;net;storage;peer;engine" -DHALVERN_TEST_LABELS=tsan \
      -DHALVERN_TEST_SKIP_LABELS="$exclude"; then
    phase "ThreadSanitizer: tests (labelled tsan)" \
      bash -c "cd build-tsan && ctest --output-on-failure -j $jobs -L tsan -LE '$exclude'"
  else
    not_run "ThreadSanitizer: tests (labelled tsan)" "its build"
  fi

  if [ -x scripts/fuzz-smoke.sh ]; then
    phase "fuzz smoke" scripts/fuzz-smoke.sh build-asan
  fi
fi

if [ -n "$long_pid" ]; then
  echo "== long tests: waiting"
  long_status=0
  wait "$long_pid" || long_status=$?
  long_pid=""
  cat "$long_log"
  took=$((SECONDS - long_start))
  if [ "$long_status" -eq 0 ]; then
    verdicts+=("passed  $(printf '%5d' "$took") s  long tests (in the background)"); passed=$((passed + 1))
  else
    verdicts+=("FAILED  $(printf '%5d' "$took") s  long tests (in the background; exit $long_status)")
    failed=$((failed + 1))
  fi
else
  not_run "long tests" build
fi

echo
echo "== verdicts ($((SECONDS - run_start)) s in all)"
printf '  %s\n' "${verdicts[@]}"
echo "phases: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
