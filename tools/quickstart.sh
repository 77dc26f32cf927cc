#!/usr/bin/env bash
# First run on a fresh machine: installs what is missing, builds the host
# build (Release) into build/, and runs KORVU_Example01 in scratch/example01/
# on a copy of the shipped inputs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash tools/setup-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs" --target KORVU_Example01 KORVU_Example02 KORVU_Example03 KORVU_Example04 KORVU_Example05

work="$root/scratch/example01"
mkdir -p "$work"
cp inputs/__configUndulator.txt inputs/__configElectronBeam.txt inputs/__configObserver.txt \
   inputs/phaseSpace.txt "$work/"

echo
echo "== KORVU_Example01 in $work =="
(cd "$work" && "$root/build/examples/KORVU_Example01")

echo
echo "Results in $work:"
echo "  outputCoherence1D.txt  separation [um] <tab> modulus of the spectral degree of coherence"
echo "  outputLog.txt          input, derived and reduced parameters of the run"
echo "Edit the three __config*.txt files there and run the programs from build/examples/ again."
