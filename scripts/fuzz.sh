#!/usr/bin/env bash
# Long fuzzing runs: builds the harnesses (build-fuzz/, clang with libFuzzer, AddressSanitizer and
# UBSan) and runs each for SECONDS (default 1800), one after the other at low priority, each over
# its committed seed corpus and the corpus its earlier runs grew (build-fuzz/fuzz/work/<harness>).
# Prints per harness the seconds run, executions, coverage (libFuzzer's cov and ft) and whether it
# crashed; logs in build-fuzz/fuzz/logs/, crashing inputs in build-fuzz/fuzz/artifacts/.
#
#   bash scripts/fuzz.sh [SECONDS] [HARNESS...]      (harnesses: the names under fuzz/corpus/)
#
# Environment: TVG_FUZZ_BUILD_DIR (default ./build-fuzz), TVG_FUZZ_SKIP_BUILD=1 to use the build as
# it is. A crash makes the exit status 1; reproduce it with build-fuzz/bin/<harness>_fuzzer FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
seconds=${1:-1800}
shift || true
build=$(realpath -m "${TVG_FUZZ_BUILD_DIR:-$repo/build-fuzz}")

if [ "$#" -gt 0 ]; then
  harnesses=("$@")
else
  harnesses=()
  for dir in fuzz/corpus/*/; do harnesses+=("$(basename "$dir")"); done
fi

if [ "${TVG_FUZZ_SKIP_BUILD:-0}" != 1 ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVG_FUZZ=ON \
    -DTVG_BUILD_TESTS=OFF -DTVG_BUILD_BENCH=OFF >/dev/null
  nice cmake --build "$build" -j "$(nproc)" --target tvg_fuzzers >/dev/null
fi

mkdir -p "$build/fuzz/logs" "$build/fuzz/artifacts"
status=0
printf '%-16s %8s %12s %8s %8s %s\n' harness seconds executions cov ft result
for name in "${harnesses[@]}"; do
  work="$build/fuzz/work/$name"
  log="$build/fuzz/logs/$name.log"
  mkdir -p "$work"
  start=$(date +%s)
  result=clean
  if ! nice -n 19 "$build/bin/${name}_fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 \
      -print_final_stats=1 -artifact_prefix="$build/fuzz/artifacts/$name-" \
      "$work" "$repo/fuzz/corpus/$name" >"$log" 2>&1; then
    result="CRASH (see $log)"
    status=1
  fi
  elapsed=$(( $(date +%s) - start ))
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  printf '%-16s %8s %12s %8s %8s %s\n' "$name" "$elapsed" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
exit "$status"
