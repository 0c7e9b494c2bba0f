#!/usr/bin/env bash
# Long fuzzing runs: builds the harnesses (build-fuzz/, clang with libFuzzer, AddressSanitizer and
# UBSan) and runs each until it has used SECONDS of CPU time (default 1800), at low priority, over its
# committed seed corpus and the corpus its earlier runs grew (build-fuzz/fuzz/work/<harness>). The
# budget is CPU time, not wall time, so a run on a busy machine takes longer but fuzzes as much.
# Prints per harness the CPU and wall seconds, executions, coverage (libFuzzer's cov and ft) and
# whether it crashed; logs in build-fuzz/fuzz/logs/, crashing inputs in build-fuzz/fuzz/artifacts/.
#
#   bash scripts/fuzz.sh [SECONDS] [HARNESS...]      (harnesses: the names under fuzz/corpus/)
#
# Environment: TVG_FUZZ_BUILD_DIR (default ./build-fuzz), TVG_FUZZ_SKIP_BUILD=1 to use the build as
# it is, TVG_FUZZ_JOBS (default 1) harnesses run side by side. A crash makes the exit status 1;
# reproduce it with build-fuzz/bin/<harness>_fuzzer FILE.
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
jobs=${TVG_FUZZ_JOBS:-1}

# CPU seconds (user + system) a process has used so far; empty once it has gone.
cpu_seconds() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  # Fields after the command name, which may hold spaces: utime and stime are fields 14 and 15.
  read -r -a fields <<<"${stat##*) }"
  echo $(( (fields[11] + fields[12]) / $(getconf CLK_TCK) ))
}

# Runs one harness until its CPU budget is spent (then interrupts it, which libFuzzer ends cleanly
# with its final statistics) or it finds a crash; writes one result line to its .result file.
run_one() {
  local name=$1 work="$build/fuzz/work/$1" log="$build/fuzz/logs/$1.log"
  mkdir -p "$work"
  local start pid cpu=0 result=clean
  start=$(date +%s)
  nice -n 19 "$build/bin/${name}_fuzzer" -max_total_time=$(( seconds * 20 )) -timeout=30 \
    -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$build/fuzz/artifacts/$name-" \
    "$work" "$repo/fuzz/corpus/$name" >"$log" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    now=$(cpu_seconds "$pid")
    [ -n "$now" ] && cpu=$now
    if [ "$cpu" -ge "$seconds" ]; then kill -INT "$pid" 2>/dev/null || true; break; fi
    sleep 2
  done
  local rc=0
  wait "$pid" || rc=$?
  # An interrupted run exits with libFuzzer's interrupt code (72, or 130 for the signal itself);
  # anything else non-zero is a finding.
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 72 ] && [ "$rc" -ne 130 ] && ! grep -q 'run interrupted' "$log"; then
    result="CRASH (see $log)"
  fi
  local elapsed last cov ft execs
  elapsed=$(( $(date +%s) - start ))
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  printf '%-16s %8s %8s %12s %8s %8s %s\n' "$name" "$cpu" "$elapsed" "${execs:-?}" "${cov:-?}" "${ft:-?}" \
    "$result" >"$build/fuzz/logs/$name.result"
}

printf '%-16s %8s %8s %12s %8s %8s %s\n' harness cpu-s wall-s executions cov ft result
running=0
for name in "${harnesses[@]}"; do
  rm -f "$build/fuzz/logs/$name.result"
  run_one "$name" &
  running=$(( running + 1 ))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$(( running - 1 )); fi
done
wait
status=0
for name in "${harnesses[@]}"; do
  line=$(cat "$build/fuzz/logs/$name.result" 2>/dev/null || echo "$name ? no result")
  echo "$line"
  case $line in *CRASH*|*'no result'*) status=1 ;; esac
done
exit "$status"
