#!/usr/bin/env bash
# Builds the libFuzzer targets of the readers (configuration files, phase-space
# file, --set values) with clang (build-fuzz/) and runs each, all at once, for
# a bounded time over a working copy of its seed corpus (tests/fuzz_corpus/<target>/). Fails on any crash, sanitizer
# report, timeout, memory blow-up or unexpected exit of a target.
#
#   tools/run-fuzz.sh [seconds per target, default 60]
#
# Crashing inputs are kept in build-fuzz/artifacts/<target>/ and the logs in
# build-fuzz/logs/; add a fixed crash to the seed corpus as its regression case.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
jobs=$(nproc 2>/dev/null || echo 2)
if ((jobs > 8)); then jobs=8; fi
targets=(config phase_space set_value)

echo "== fuzz build (build-fuzz/, clang, libFuzzer + ASan + UBSan) =="
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DKORVU_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVU_HEADER_CHECKS=OFF > /dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_config fuzz_phase_space fuzz_set_value

work=$(mktemp -d "${TMPDIR:-/tmp}/korvu-fuzz-run-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p build-fuzz/logs

# A sanitizer report must end the run with a failure, never be recovered from.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Every input is written to a file and read back: keep the targets' private
# directories in memory when the machine offers a tmpfs.
fuzz_tmp=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ]; then fuzz_tmp=/dev/shm; fi

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t" "build-fuzz/artifacts/$t"
  cp tests/fuzz_corpus/"$t"/* "$work/$t/"
  echo "== fuzz_$t: ${seconds} s, $(ls "$work/$t" | wc -l) seeds =="
  TMPDIR="$fuzz_tmp" build-fuzz/fuzz/fuzz_"$t" "$work/$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$PWD/build-fuzz/artifacts/$t/" \
    > "build-fuzz/logs/fuzz_$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  rc=0
  wait "${pids[$i]}" || rc=$?
  log="build-fuzz/logs/fuzz_$t.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  echo "fuzz_$t: exit $rc, ${runs:-?} inputs executed, corpus $(ls "$work/$t" | wc -l) files"
  if ((rc != 0)); then
    failed=1
    echo "---- fuzz_$t failed; end of build-fuzz/logs/fuzz_$t.log ----"
    tail -n 60 "$log"
  fi
done
exit "$failed"
