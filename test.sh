#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, the ones labelled "long"
# included. Every phase whose build succeeded runs, whatever an earlier phase
# said; the end prints each phase's verdict and time, and the exit status is
# non-zero if any phase failed.
#   HALVERN_QUICK=1 ./test.sh    skips the sanitizer builds (for quick local runs)
#   HALVERN_BACKGROUND_IDLE=0 ./test.sh
#                                runs the background builds at the tests' own
#                                priority, for a machine kept busy at normal
#                                priority (there the idle class, and nice 19
#                                too, would get almost no CPU until the tests
#                                are done); either way they go on at normal
#                                priority once the tests are done
#
# Order: the main build; then, at once, the long tests (in the background), the
# sanitizer builds (in the background at idle priority: they take only what the
# tests leave of the CPU, and most end-to-end tests wait on peers and timers),
# the tests and the window tests; then the sanitizers' tests and the fuzz smoke.
set -uo pipefail
cd "$(dirname "$0")"
scripts/deps.sh test || { echo "== installing the packages failed"; exit 1; }

jobs=$(nproc)
# The tests save and replace files all the time (settings, status files, the
# download list), each flushed to the disk; beside builds that write their
# objects one flush can take seconds. No test asks what would survive a power
# cut, so the tests leave the flushes to the kernel (eatmydata).
nosync=()
if command -v eatmydata >/dev/null; then nosync=(eatmydata); fi
# The ordinary runs leave out the long tests; they get a run of their own.
exclude="long"
run_start=$SECONDS

verdicts=()
passed=0
failed=0
record() { # status, seconds, name
  if [ "$1" -eq 0 ]; then
    verdicts+=("$(printf 'passed  %5d s  %s' "$2" "$3")"); passed=$((passed + 1))
  else
    verdicts+=("$(printf 'FAILED  %5d s  %s (exit %s)' "$2" "$3" "$1")"); failed=$((failed + 1))
  fi
}
# phase NAME COMMAND...: runs one phase in the foreground and records it.
phase() {
  local name=$1; shift
  local start=$SECONDS status=0
  echo "== $name"
  "$@" || status=$?
  record "$status" $((SECONDS - start)) "$name"
  return "$status"
}
# A phase that cannot run because what it needs failed.
not_run() {
  verdicts+=("FAILED      -    $1 (not run: $2 failed)"); failed=$((failed + 1))
}

# Line tables are all a test's backtrace or a sanitizer's report needs; the
# full debug information would cost a fifth more of the compiler's time.
lean=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
build() { # dir, targets, then cmake options
  local dir=$1 targets=$2; shift 2
  # ninja's own number of jobs (two more than the cores): a compiler waiting
  # on the disk leaves its core to another.
  # shellcheck disable=SC2086  # the targets are words
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${lean[@]}" "$@" >/dev/null &&
    cmake --build "$dir" --target $targets
}
# Each sanitizer build builds only the tests it runs. One clang build with
# AddressSanitizer and UndefinedBehaviorSanitizer serves the tests and the
# libFuzzer targets. Each leaves its exit status and time in <dir>.status.
sanitizer_builds() {
  local start status
  start=$SECONDS; status=0
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: build"
  build build-asan "test_programs fuzz" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DHALVERN_SANITIZE=address -DHALVERN_BUILD_BENCH=OFF -DHALVERN_BUILD_FUZZ=ON \
    -DHALVERN_TEST_DIRS="platform;core;net;storage;peer;engine;shell;dialogs" \
    -DHALVERN_TEST_SKIP_LABELS="$exclude;nosan;gui" || status=$?
  echo "$status $((SECONDS - start))" >build-logs/asan.status
  start=$SECONDS; status=0
  echo "== ThreadSanitizer: build"
  build build-tsan test_programs -DHALVERN_SANITIZE=thread -DHALVERN_BUILD_BENCH=OFF \
    -DHALVERN_TEST_DIRS="platform;core;net;storage;peer;engine" -DHALVERN_TEST_LABELS=tsan \
    -DHALVERN_TEST_SKIP_LABELS="$exclude" || status=$?
  echo "$status $((SECONDS - start))" >build-logs/tsan.status
}

san_pid=""
long_pid=""
long_log=build/long-tests.log
stop_background() {
  for pid in "$san_pid" "$long_pid"; do
    if [ -n "$pid" ]; then kill -- -"$pid" 2>/dev/null || true; fi
  done
}
trap stop_background EXIT

start_sanitizer_builds() {
  if [ "${HALVERN_QUICK:-0}" = 1 ]; then return; fi
  mkdir -p build-logs; rm -f build-logs/asan.status build-logs/tsan.status
  local idle=(nice -n 19) how="at idle priority"
  if chrt --idle 0 true 2>/dev/null; then idle=(chrt --idle 0 nice -n 19); fi
  # Beside a load at normal priority the idle class gets no CPU at all, and
  # nice 19 about a seventieth of a core: the builds would wait for the tests.
  if [ "${HALVERN_BACKGROUND_IDLE:-1}" = 0 ]; then idle=(); how="at the tests' priority"; fi
  echo "== sanitizer builds: started in the background $how (output in build-logs/sanitizers.log)"
  set -m  # its own process group, so that an interrupted run stops it whole
  (exec "${idle[@]}" bash -c \
    "$(declare -f build sanitizer_builds); $(declare -p lean); exclude='$exclude' sanitizer_builds") \
    >build-logs/sanitizers.log 2>&1 &
  san_pid=$!
  set +m
}

main_tests() {
  # The session tests (label dbus) talk to stand-ins of the system services on
  # a bus of their own.
  (cd build && "${nosync[@]}" dbus-run-session -- ctest --output-on-failure -j "$jobs" -LE "$exclude|gui")
}

if phase "build" build build all; then
  echo "== long tests: started in the background (output in $long_log)"
  long_start=$SECONDS
  set -m
  # Verbose: what they say (kills mid-download, sizes) is shown even when they pass.
  (cd build && exec "${nosync[@]}" ctest -V -j "$jobs" -L long) >"$long_log" 2>&1 &
  long_pid=$!
  set +m
  start_sanitizer_builds
  phase "tests" main_tests
  # The windows' tests: one private X server and session bus for all of them.
  phase "window tests (gui)" "${nosync[@]}" scripts/gui-tests.sh build -LE "$exclude"
else
  not_run "tests" build
  not_run "window tests (gui)" build
  not_run "long tests" build
  start_sanitizer_builds
fi

# raise_group PGID: every process of the group to normal priority (out of the
# idle class, nice 0); ninja's later compilers inherit it. Fails unless the
# user may raise a priority.
raise_group() {
  local pid round
  for round in 1 2; do  # twice: a compiler may start between the listing and ninja's change
    for pid in $(pgrep -g "$1"); do
      chrt --other -p 0 "$pid" 2>/dev/null
      renice -n 0 -p "$pid" >/dev/null 2>&1 || return 1
    done
  done
}

if [ "${HALVERN_QUICK:-0}" != 1 ]; then
  if [ -n "$san_pid" ]; then
    echo "== sanitizer builds: waiting"
    # The tests are done, so what is left of the sanitizer builds is no longer
    # background work: at nice 19 beside a program busy at normal priority it
    # would get almost no CPU and never end. It goes on at normal priority;
    # where the user may not raise one, it is stopped and goes on in the
    # foreground (ninja keeps what was built).
    if kill -0 -- -"$san_pid" 2>/dev/null && ! raise_group "$san_pid"; then
      kill -- -"$san_pid" 2>/dev/null
      wait "$san_pid" 2>/dev/null
      echo "== sanitizer builds: resumed in the foreground"
      sanitizer_builds >>build-logs/sanitizers.log 2>&1
    fi
    wait "$san_pid" 2>/dev/null || true
    san_pid=""
    cat build-logs/sanitizers.log
  fi
  read -r asan asan_time <build-logs/asan.status 2>/dev/null || { asan=1; asan_time=0; }
  record "$asan" "$asan_time" "AddressSanitizer + UndefinedBehaviorSanitizer: build (in the background)"
  read -r tsan tsan_time <build-logs/tsan.status 2>/dev/null || { tsan=1; tsan_time=0; }
  record "$tsan" "$tsan_time" "ThreadSanitizer: build (in the background)"

  if [ "$asan" -eq 0 ]; then
    phase "AddressSanitizer + UndefinedBehaviorSanitizer: tests" \
      bash -c "cd build-asan && ${nosync[*]} dbus-run-session -- ctest --output-on-failure -j $jobs -LE '$exclude|nosan|gui'"
    phase "fuzz smoke" scripts/fuzz-smoke.sh build-asan
  else
    not_run "AddressSanitizer + UndefinedBehaviorSanitizer: tests" "its build"
    not_run "fuzz smoke" "the AddressSanitizer build"
  fi
  if [ "$tsan" -eq 0 ]; then
    phase "ThreadSanitizer: tests (labelled tsan)" \
      bash -c "cd build-tsan && ${nosync[*]} ctest --output-on-failure -j $jobs -L tsan -LE '$exclude'"
  else
    not_run "ThreadSanitizer: tests (labelled tsan)" "its build"
  fi
fi

if [ -n "$long_pid" ]; then
  echo "== long tests: waiting"
  long_status=0
  wait "$long_pid" || long_status=$?
  long_pid=""
  cat "$long_log"
  record "$long_status" $((SECONDS - long_start)) "long tests (in the background)"
fi

echo
echo "== verdicts ($((SECONDS - run_start)) s in all)"
printf '  %s\n' "${verdicts[@]}"
echo "phases: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
