#!/usr/bin/env bash
# The MPI checks from the CTest of a build without MPI: configures and
# builds an MPI build of the same sources (the programs and the gathers
# test, tests/mpi/CMakeLists.txt) and runs its CTest, once per call.
#   tests/mpi/run_mpi_build.sh SOURCE_DIR MPI_BUILD_DIR BUILD_TYPE CXX_COMPILER HOST_ENGINE
# The build runs CMAKE_BUILD_PARALLEL_LEVEL jobs (3 unless set). Without
# mpirun the checks are skipped with a message (exit code 77).
set -u
source_dir=$1 build_dir=$2 build_type=$3 compiler=$4 host_engine=$5
if ! command -v mpirun > /dev/null 2>&1; then
    echo "skipped: mpirun is absent (Debian: openmpi-bin), the MPI checks did not run"
    exit 77
fi
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-3}
echo "== MPI build ($build_dir)"
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_CXX_COMPILER="$compiler" \
    -DKORVU_MPI=ON -DKORVU_HOST_ENGINE="$host_engine" -DKORVU_BUILD_TESTS=OFF -DKORVU_BUILD_BENCH=OFF \
    -DKORVU_PYTHON=OFF -DKORVU_HEADER_CHECKS=OFF > "$build_dir.configure.log" 2>&1 || { cat "$build_dir.configure.log"; exit 1; }
cmake --build "$build_dir" -j"$jobs" --target KORVU_Example01 KORVU_Example02 KORVU_Example03 KORVU_Example04 \
    KORVU_Example05 korvu_cli mpi_gathers > "$build_dir.build.log" 2>&1 || { tail -n 50 "$build_dir.build.log"; exit 1; }
echo "== MPI checks"
ctest --test-dir "$build_dir" --output-on-failure
