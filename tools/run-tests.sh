#!/usr/bin/env bash
# Builds the host build and runs the whole test suite (with the MPI checks,
# which its CTest runs on an MPI build in build/mpi/); when nvcc is on the
# machine, also configures and compiles the CUDA build (compile and link only).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
# ctest runs many test programs at once, each with an OpenMP team as large as
# the machine: waiting threads sleep instead of spinning on the cores the
# working ones need. Results do not depend on it.
export OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-passive}"

echo "== host build (build/) =="
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKORVU_PYTHON=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

# The MPI checks run once, in the host build's CTest: not again here.
echo "== host build with the per-pair steps (build-perpair/) =="
cmake -S . -B build-perpair -DCMAKE_BUILD_TYPE=Release -DKORVU_HOST_ENGINE=OFF -DKORVU_BUILD_BENCH=OFF \
  -DKORVU_MPI_CHECKS=OFF -DKORVU_HEADER_CHECKS=OFF
cmake --build build-perpair -j"$jobs"
ctest --test-dir build-perpair --output-on-failure -j"$jobs"

if command -v nvcc > /dev/null 2>&1 || [ -x /usr/local/cuda/bin/nvcc ]; then
  echo "== CUDA build (build-cuda/), compile and link only =="
  nvcc_path=$(command -v nvcc || echo /usr/local/cuda/bin/nvcc)
  cmake -S . -B build-cuda -DKORVU_CUDA=ON -DCMAKE_CUDA_COMPILER="$nvcc_path"
  cmake --build build-cuda -j"$jobs"
fi

# Reliability checks: the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, every example under valgrind memcheck, and a
# bounded fuzzing run of the two text readers. Any report fails.
echo "== sanitizer build (build-asan/): ASan + UBSan, whole suite =="
step_start=$SECONDS
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVU_SANITIZE=ON -DKORVU_BUILD_BENCH=OFF \
  -DKORVU_MPI_CHECKS=OFF -DKORVU_HEADER_CHECKS=OFF
cmake --build build-asan -j"$jobs"
# exitcode: a report must not pass for the system's own fatal exit (code 1).
# The two statistical comparisons of Monte Carlo and quadrature modes over
# many beams run the code paths of the tests beside them, many times over:
# they run in the host and per-pair builds, not again under the sanitizers.
ASAN_OPTIONS="detect_leaks=1:exitcode=86:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=86" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -E "WithinTheirSpread$|WithinTheSpread$"
echo "sanitizer step: $((SECONDS - step_start)) s"

echo "== valgrind memcheck of the five examples =="
step_start=$SECONDS
bash tools/run-memcheck.sh build
echo "memcheck step: $((SECONDS - step_start)) s"

# 60 s per reader, 30 s on a machine of 4 cores or fewer (the other steps
# take most of the time there).
fuzz_seconds=${KORVU_FUZZ_SECONDS:-$([ "$jobs" -gt 4 ] && echo 60 || echo 30)}
echo "== fuzzing the readers (${fuzz_seconds} s per target) =="
step_start=$SECONDS
bash tools/run-fuzz.sh "$fuzz_seconds"
echo "fuzz step: $((SECONDS - step_start)) s"
