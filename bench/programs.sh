#!/usr/bin/env bash
# Wall-clock time of the five example programs, end to end, on the shipped
# inputs (inputs/), and the default 2D map (256 x 256 pairs, 10^6
# macro-particles) estimated from a smaller mesh.
#
#   bash bench/programs.sh [build-dir]
#
# Environment:
#   KORVU_BENCH_MESH2D  mesh size per axis of the measured 2D runs (default 16)
#   KORVU_BENCH_NMC     NMC of the random beams instead of the shipped 1000000
#
# The 2D estimate scales the measured time by the number of pairs,
# (256 / mesh)^2, which holds while every pair costs the same (the per-pair
# path); a map engine that shares work between pairs is faster than that.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
mesh2d="${KORVU_BENCH_MESH2D:-16}"
nmc="${KORVU_BENCH_NMC:-}"

for n in 01 02 03 04 05; do
  [ -x "$build/examples/KORVU_Example$n" ] || { echo "missing $build/examples/KORVU_Example$n (build first)"; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/korvu-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# A working directory holding the shipped inputs, optionally with another mesh
# size and NMC.
prepare() {  # dir mesh
  mkdir -p "$1"
  cp "$root"/inputs/__config*.txt "$root/inputs/phaseSpace.txt" "$1/"
  if [ -n "$2" ]; then sed -i "s/^MESH_SIZE .*/MESH_SIZE $2/" "$1/__configObserver.txt"; fi
  if [ -n "$nmc" ]; then sed -i "s/^NMC .*/NMC $nmc/" "$1/__configElectronBeam.txt"; fi
}

# Runs one program in its directory; prints the seconds it took.
timed() {  # dir program [args...]
  local dir="$1"; shift
  local start end
  start=$(date +%s.%N)
  (cd "$dir" && "$@" > console.txt) || { echo "failed: $*" >&2; cat "$dir/console.txt" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}

beam_nmc="${nmc:-1000000}"
file_nmc=$(wc -l < "$root/inputs/phaseSpace.txt")
scale=$(awk -v m="$mesh2d" 'BEGIN { printf "%.6g", (256 / m) * (256 / m) }')

echo "KORVU example programs, end to end ($(nproc) cores, $(date -u +%Y-%m-%dT%H:%MZ))"
printf '%-16s %-40s %10s\n' program run seconds

prepare "$work/e01" ""
t=$(timed "$work/e01" "$build/examples/KORVU_Example01")
printf '%-16s %-40s %10s\n' KORVU_Example01 "1D, 256 pairs, nmc $beam_nmc" "$t"

prepare "$work/e02" ""
t=$(timed "$work/e02" "$build/examples/KORVU_Example02" phaseSpace.txt)
printf '%-16s %-40s %10s\n' KORVU_Example02 "1D, 256 pairs, nmc $file_nmc (file)" "$t"

prepare "$work/e05" ""
t=$(timed "$work/e05" "$build/examples/KORVU_Example05")
printf '%-16s %-40s %10s\n' KORVU_Example05 "1D + length, 256 pairs, nmc $beam_nmc" "$t"
grep 'Transverse coherence length' "$work/e05/console.txt" | sed 's/^ */                 /'

prepare "$work/e03" "$mesh2d"
t3=$(timed "$work/e03" "$build/examples/KORVU_Example03")
printf '%-16s %-40s %10s\n' KORVU_Example03 "2D, ${mesh2d}x${mesh2d} pairs, nmc $beam_nmc" "$t3"

prepare "$work/e04" "$mesh2d"
t4=$(timed "$work/e04" "$build/examples/KORVU_Example04" phaseSpace.txt)
printf '%-16s %-40s %10s\n' KORVU_Example04 "2D, ${mesh2d}x${mesh2d} pairs, nmc $file_nmc (file)" "$t4"

echo
echo "Default 2D map, 256x256 pairs, scaled by the pair count (x$scale):"
awk -v t="$t3" -v s="$scale" -v n="$beam_nmc" \
  'BEGIN { e = t * s; printf "  KORVU_Example03  nmc %-8s  %10.0f s  (%.1f min)\n", n, e, e / 60 }'
awk -v t="$t4" -v s="$scale" -v n="$file_nmc" \
  'BEGIN { e = t * s; printf "  KORVU_Example04  nmc %-8s  %10.0f s  (%.1f min)\n", n, e, e / 60 }'
