#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a plain build (build/) and one with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/); then builds the fuzzing
# harnesses with clang (build-fuzz/) and runs each for a few seconds over its corpus (ctest -L fuzz).
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 1200)
}

echo "== plain build =="
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== sanitizer build (address, undefined) =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTVG_SANITIZE=address,undefined -DTVG_BUILD_BENCH=OFF
echo "== fuzzing harnesses (clang, libFuzzer, address, undefined) =="
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVG_FUZZ=ON \
  -DTVG_BUILD_TESTS=OFF -DTVG_BUILD_BENCH=OFF
cmake --build build-fuzz -j "$jobs" --target tvg_fuzzers
(cd build-fuzz && ctest -L fuzz --output-on-failure -j "$jobs" --timeout 600)
