#!/usr/bin/env bash
# Runs each example program once under valgrind memcheck on small inputs
# (tiny configuration files; a tiny phase-space file for 02 and 04), then a
# usage call and a fatal exit on a missing file. Any memcheck error or
# definite leak fails; "possibly lost" blocks (the OpenMP thread pool's thread
# stacks) do not.
#
#   tools/run-memcheck.sh [build directory, default build]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
if [ ! -x "$build/examples/KORVU_Example01" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build "$build" -j8 --target KORVU_Example01 KORVU_Example02 KORVU_Example03 KORVU_Example04 KORVU_Example05
fi
examples=$(cd "$build/examples" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/korvu-memcheck-XXXXXX")
trap 'rm -rf "$work"' EXIT

printf 'GAMMA 5831.714527050142\nK 1.5589204391640006\nPERIOD_NUM 92\nPERIOD_LEN 21.6\nHARMONIC 7\n' \
  > "$work/__configUndulator.txt"
printf 'SIGMAX 130.0\nSIGMAXP 48.0\nSIGMAY 6.0\nSIGMAYP 5.0\nENERGY_SPREAD 0.00105\nNMC 500\n' \
  > "$work/__configElectronBeam.txt"
write_observer() {
  printf 'MESH_SIZE %s\nPIXEL_SIZE 4.0\nZ 33.0\nLAMBDA_OBS -1\nPLANE %s\nREFERENCE_POINT MID_POINT\nX0 0\nY0 0\n' \
    "$1" "$2" > "$work/__configObserver.txt"
}
# 300 records of a small Gaussian-like beam, positions in m, angles in rad.
awk 'BEGIN { srand(7); for (i = 0; i < 300; i++)
  printf "%.6e %.6e %.6e %.6e %.6e\n", (rand()-0.5)*2.6e-4, (rand()-0.5)*9.6e-5,
         (rand()-0.5)*1.2e-5, (rand()-0.5)*1.0e-5, (rand()-0.5)*2.1e-3 }' > "$work/phaseSpace.txt"

failed=0
# run EXPECTED_EXIT PROGRAM ARGS...: the program must end with EXPECTED_EXIT
# (memcheck's own error exit code is 99, apart from the programs' 0 and 1) and
# memcheck must report nothing.
run() {
  local expected=$1 name=$2; shift 2
  echo "== memcheck $name $* =="
  local rc=0
  (cd "$work" && OMP_NUM_THREADS=2 valgrind -q --tool=memcheck --error-exitcode=99 --leak-check=full \
      --errors-for-leak-kinds=definite --show-leak-kinds=definite --track-origins=yes \
      "$examples/$name" "$@" > "$work/$name.out" 2> "$work/$name.valgrind") || rc=$?
  if ((rc != expected)) || [ -s "$work/$name.valgrind" ]; then
    failed=1
    echo "FAILED (exit $rc, expected $expected); the first 40 lines of the report:"
    head -n 40 "$work/$name.valgrind"; tail -n 5 "$work/$name.out"
  else
    echo "clean, exit $rc: $(tail -n 1 "$work/$name.out")"
  fi
}

write_observer 16 VER; run 0 KORVU_Example01
write_observer 16 HOR; run 0 KORVU_Example02 phaseSpace.txt
write_observer 6 2D;   run 0 KORVU_Example03
write_observer 6 2D;   run 0 KORVU_Example04 phaseSpace.txt
write_observer 16 VER; run 0 KORVU_Example05
# The command line and the fatal exit: a usage message, a missing file.
run 0 KORVU_Example02
run 1 KORVU_Example04 missing_phase_space.txt
exit "$failed"
