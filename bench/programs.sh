#!/usr/bin/env bash
# Wall-clock time of the example programs, end to end, on the shipped inputs
# (inputs/): the default cut on all cores and on one thread, the file beam,
# the coherence length, the default 2D map (256 x 256 pairs, 10^6
# macro-particles) with PLANE 2D MID_POINT and the HOR and VER line grids,
# and a NumPy program of the same formulas on the default cut
# (bench/numpy_reference.py, one core) beside it; then the korvu program's
# default cut (Monte Carlo and quadrature), length, 2D map and modes.
#
#   bash bench/programs.sh [build-dir]
#
# Environment:
#   KORVU_BENCH_NMC     NMC of the random beams instead of the shipped 1000000
#   KORVU_BENCH_REPEAT  runs of each program, the best counted (default 3; the
#                       2D runs at most 2)
#   KORVU_BENCH_NUMPY   0: leave out the NumPy reference (it takes about a minute)
#   KORVU_BENCH_PYTHON  the Python of the NumPy reference (default /usr/bin/python3)
#
# Every figure is printed with the load average seen just before it: the
# figures mean something only on an otherwise idle machine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
nmc="${KORVU_BENCH_NMC:-}"
repeat="${KORVU_BENCH_REPEAT:-3}"
long=$(( repeat < 2 ? repeat : 2 ))
python="${KORVU_BENCH_PYTHON:-/usr/bin/python3}"

for n in 01 02 03 04 05; do
  [ -x "$build/examples/KORVU_Example$n" ] || { echo "missing $build/examples/KORVU_Example$n (build first)"; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/korvu-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# A working directory holding the shipped inputs, optionally with other
# observer settings (KEY VALUE pairs) and NMC.
prepare() {  # dir [KEY VALUE]...
  local dir="$1"; shift
  mkdir -p "$dir"
  cp "$root"/inputs/__config*.txt "$root/inputs/phaseSpace.txt" "$dir/"
  while [ $# -ge 2 ]; do
    sed -i "s/^$1 .*/$1 $2/" "$dir/__configObserver.txt"
    shift 2
  done
  if [ -n "$nmc" ]; then sed -i "s/^NMC .*/NMC $nmc/" "$dir/__configElectronBeam.txt"; fi
}

# Runs one program in its directory `runs` times; prints the best seconds.
timed() {  # runs dir program [args...]
  local runs="$1" dir="$2"; shift 2
  local best="" start end t
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    (cd "$dir" && "$@" > console.txt) || { echo "failed: $*" >&2; cat "$dir/console.txt" >&2; exit 1; }
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best="$t"; fi
  done
  echo "$best"
}

load() { awk '{ printf "%s", $1 }' /proc/loadavg; }

beam_nmc="${nmc:-1000000}"
file_nmc=$(wc -l < "$root/inputs/phaseSpace.txt")

echo "KORVU example programs, end to end ($(nproc) cores, $(date -u +%Y-%m-%dT%H:%MZ), $build)"
printf '%-16s %-44s %10s  %s\n' program run seconds "load before"

row() {  # program description seconds load
  printf '%-16s %-44s %10s  %s\n' "$1" "$2" "$3" "$4"
}

prepare "$work/e01"
l=$(load); t01=$(timed "$repeat" "$work/e01" "$build/examples/KORVU_Example01")
row KORVU_Example01 "1D VER MID_POINT, 256 pairs, nmc $beam_nmc" "$t01" "$l"
l=$(load); t01s=$(OMP_NUM_THREADS=1 timed "$long" "$work/e01" "$build/examples/KORVU_Example01")
row KORVU_Example01 "  the same on one thread (OMP_NUM_THREADS=1)" "$t01s" "$l"

prepare "$work/e02"
l=$(load); t=$(timed "$repeat" "$work/e02" "$build/examples/KORVU_Example02" phaseSpace.txt)
row KORVU_Example02 "1D, 256 pairs, nmc $file_nmc (file)" "$t" "$l"

prepare "$work/e05"
l=$(load); t=$(timed "$repeat" "$work/e05" "$build/examples/KORVU_Example05")
row KORVU_Example05 "1D + length, 256 pairs, nmc $beam_nmc" "$t" "$l"
grep 'Transverse coherence length' "$work/e05/console.txt" | sed 's/^ */                 /'

prepare "$work/e03" PLANE 2D REFERENCE_POINT MID_POINT
l=$(load); t=$(timed "$long" "$work/e03" "$build/examples/KORVU_Example03")
row KORVU_Example03 "2D MID_POINT, 256x256 pairs, nmc $beam_nmc" "$t" "$l"

prepare "$work/e03h" PLANE HOR
l=$(load); t=$(timed "$long" "$work/e03h" "$build/examples/KORVU_Example03")
row KORVU_Example03 "HOR line grid, 256x256 pairs, nmc $beam_nmc" "$t" "$l"

prepare "$work/e03v" PLANE VER
l=$(load); t=$(timed "$long" "$work/e03v" "$build/examples/KORVU_Example03")
row KORVU_Example03 "VER line grid, 256x256 pairs, nmc $beam_nmc" "$t" "$l"

prepare "$work/e04" PLANE 2D REFERENCE_POINT MID_POINT
l=$(load); t=$(timed "$long" "$work/e04" "$build/examples/KORVU_Example04" phaseSpace.txt)
row KORVU_Example04 "2D MID_POINT, 256x256 pairs, nmc $file_nmc (file)" "$t" "$l"

korvu="$build/apps/korvu/korvu"
if [ -x "$korvu" ]; then
  prepare "$work/k"
  l=$(load); t=$(timed "$repeat" "$work/k" "$korvu" cut --seed 1700000000)
  row korvu "cut: 1D VER MID_POINT, nmc $beam_nmc" "$t" "$l"
  l=$(load); t=$(timed "$repeat" "$work/k" "$korvu" cut --method quadrature)
  row korvu "cut --method quadrature" "$t" "$l"
  l=$(load); t=$(timed "$repeat" "$work/k" "$korvu" length --seed 1700000000)
  row korvu "length, nmc $beam_nmc" "$t" "$l"
  l=$(load); t=$(timed "$long" "$work/k" "$korvu" map --seed 1700000000 --set PLANE=2D)
  row korvu "map: 2D MID_POINT, 256x256, nmc $beam_nmc" "$t" "$l"
  l=$(load); t=$(timed "$repeat" "$work/k" "$korvu" modes --seed 1700000000)
  row korvu "modes: VER line of 256 points, nmc $beam_nmc" "$t" "$l"
fi

echo
awk -v a="$t01" -v b="$t01s" 'BEGIN { printf "KORVU_Example01: one thread %.1fx the time of all cores\n", b / a }'

if [ "${KORVU_BENCH_NUMPY:-1}" != 0 ]; then
  if "$python" -c 'import numpy' 2> /dev/null; then
    l=$(load)
    out=$("$python" "$root/bench/numpy_reference.py" --config "$work/e01" ${nmc:+--nmc "$nmc"})
    cut=$(echo "$out" | sed -n 's/.*cut \([0-9.]*\) s.*/\1/p')
    echo "$out" | sed 's/^/  /'
    echo "  (load before: $l)"
    awk -v c="$cut" -v k="$t01" \
      'BEGIN { printf "NumPy reference, the cut alone: %.1f s; KORVU_Example01, the whole run: %.3f s (%.0fx)\n", c, k, c / k }'
  else
    echo "NumPy reference skipped: $python has no numpy"
  fi
fi
