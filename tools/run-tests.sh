#!/usr/bin/env bash
# Builds the host build and runs the whole test suite; when nvcc is on the
# machine, also configures and compiles the CUDA build (compile and link only).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)

echo "== host build (build/) =="
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

if command -v nvcc > /dev/null 2>&1 || [ -x /usr/local/cuda/bin/nvcc ]; then
  echo "== CUDA build (build-cuda/), compile and link only =="
  nvcc_path=$(command -v nvcc || echo /usr/local/cuda/bin/nvcc)
  cmake -S . -B build-cuda -DKORVU_CUDA=ON -DCMAKE_CUDA_COMPILER="$nvcc_path"
  cmake --build build-cuda -j"$jobs"
fi
