#!/usr/bin/env bash
# Builds every libFuzzer target (tests/fuzz/<name>_fuzz.cpp) with clang and runs each for a
# short while on its seed corpus (tests/fuzz/corpus/<name>/), printing its runs per second.
# Fails when a target crashes, leaks or times out; the input that did it is left in the
# build folder.
#   scripts/fuzz-smoke.sh [BUILD_DIR]   default build-fuzz; a folder already configured
#                                       for fuzzing (test.sh's build-asan) is used as it is
#   HALVERN_FUZZ_SECONDS=N   run time per target (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${HALVERN_FUZZ_SECONDS:-10}
out=${1:-build-fuzz}

if ! grep -qs '^HALVERN_BUILD_FUZZ:BOOL=ON' "$out/CMakeCache.txt"; then
  cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DHALVERN_BUILD_FUZZ=ON -DHALVERN_SANITIZE=address -DHALVERN_BUILD_BENCH=OFF \
    -DHALVERN_TEST_DIRS=none >/dev/null
fi
cmake --build "$out" -j "$(nproc)" --target fuzz

status=0
for src in tests/fuzz/*_fuzz.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" _fuzz.cpp)
  work="$out/corpus/$name"   # new inputs go here; the seed corpus in the tree stays as it is
  mkdir -p "$work"
  dirs=("$work")
  if [ -d "tests/fuzz/corpus/$name" ]; then dirs+=("tests/fuzz/corpus/$name"); fi
  echo "-- fuzz $name (${seconds}s)"
  if ! "$out/tests/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$out/${name}-" "${dirs[@]}" >"$out/$name.log" 2>&1; then
    tail -n 40 "$out/$name.log"
    echo "fuzz target $name failed (log: $out/$name.log)"
    status=1
  fi
  # libFuzzer's last word: "Done N runs in S second(s)".
  sed -nE 's/^Done ([0-9]+) runs in ([0-9]+) second.*/\1 \2/p' "$out/$name.log" |
    awk -v n="$name" '{ printf "   %s: %d runs in %d s, %d runs per second\n", n, $1, $2, ($2 > 0 ? $1 / $2 : $1) }'
done
exit $status
