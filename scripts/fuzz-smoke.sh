#!/usr/bin/env bash
# Builds every libFuzzer target (tests/fuzz/<name>_fuzz.cpp) with clang into build-fuzz/ and
# runs each for a short while on its seed corpus (tests/fuzz/corpus/<name>/). Fails when a
# target crashes, leaks or times out; the input that did it is left in build-fuzz/.
#   HALVERN_FUZZ_SECONDS=N   run time per target (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${HALVERN_FUZZ_SECONDS:-10}
out=build-fuzz

cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DHALVERN_BUILD_FUZZ=ON -DHALVERN_SANITIZE=address -DHALVERN_BUILD_BENCH=OFF \
  -DHALVERN_TEST_DIRS=none >/dev/null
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
done
exit $status
