#!/usr/bin/env bash
# Runs the five example programs and the korvu program of two builds on the
# same inputs and beams and compares their consoles and files byte for byte:
# the shipped inputs, a file beam, beams of a fixed calendar second (the
# examples through a preloaded time(), korvu through --seed), every plane and
# reference point, quadrature, error bars, both field models, the modes.
#
#   tests/equivalence/compare_builds.sh OLD_BUILD NEW_BUILD [LAUNCHER...]
#
# A build directory holds examples/KORVU_Example0N and apps/korvu/korvu.
# LAUNCHER (e.g. mpirun -np 3 --oversubscribe) runs every program under it.
# Prints one line per run and "N passed, N failed" at the end; exit 1 on any
# difference.
set -u
old=$(realpath "$1"); new=$(realpath "$2"); shift 2
launcher=("$@")
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -shared -fPIC -O2 -o "$work/fixed_time.so" "$src/tests/equivalence/fixed_time.c" || exit 1
export KORVU_FIXED_TIME=1700000000 OMP_WAIT_POLICY=passive
passed=0; failed=0

prepare() {  # dir KEY VALUE ...: the shipped inputs with observer/beam values changed
    local dir=$1; shift
    mkdir -p "$dir"
    cp "$src"/inputs/__config*.txt "$dir/"
    head -n 3000 "$src/inputs/phaseSpace.txt" > "$dir/beam.txt"
    cp "$src/inputs/phaseSpace.txt" "$dir/phaseSpace.txt"
    while [ $# -ge 2 ]; do
        sed -i "s/^$1 .*/$1 $2/" "$dir"/__config*.txt
        shift 2
    done
}

# label | config changes | command (korvu or KORVU_ExampleNN with arguments)
runs=(
    "e01-shipped||KORVU_Example01"
    "e02-file||KORVU_Example02 phaseSpace.txt"
    "e05-shipped||KORVU_Example05"
    "e01-hor-obs|PLANE HOR REFERENCE_POINT OBS_POINT X0 7 NMC 50000|KORVU_Example01"
    "e03-2d-mid|PLANE 2D MESH_SIZE 24 NMC 50000|KORVU_Example03"
    "e03-2d-obs|PLANE 2D REFERENCE_POINT OBS_POINT MESH_SIZE 21 NMC 50000 Y0 3|KORVU_Example03"
    "e03-hor|PLANE HOR MESH_SIZE 40 NMC 50000|KORVU_Example03"
    "e03-ver-x0y0|PLANE VER MESH_SIZE 17 NMC 50000 X0 20 Y0 -4|KORVU_Example03"
    "e04-2d-file|PLANE 2D MESH_SIZE 16|KORVU_Example04 beam.txt"
    "e05-hor|PLANE HOR NMC 50000|KORVU_Example05"
    "cut-seed||korvu cut --seed 1700000000"
    "cut-seed-errors|PLANE HOR|korvu cut --seed 1700000001 --errors"
    "cut-file-obs|REFERENCE_POINT OBS_POINT|korvu cut --beam beam.txt"
    "cut-quadrature||korvu cut --method quadrature"
    "cut-quad-hor-obs|PLANE HOR REFERENCE_POINT OBS_POINT MESH_SIZE 64|korvu cut --method quadrature --tolerance 1e-5"
    "cut-planar|NMC 30000 MESH_SIZE 32|korvu cut --seed 5 --field planar"
    "map-2d|PLANE 2D MESH_SIZE 24 NMC 50000|korvu map --seed 1700000000 --errors"
    "map-hor-file|PLANE HOR MESH_SIZE 20 X0 3|korvu map --beam beam.txt"
    "map-quad-2d|PLANE 2D MESH_SIZE 16|korvu map --method quadrature"
    "map-planar|PLANE 2D MESH_SIZE 8 NMC 20000|korvu map --seed 9 --field planar"
    "length-seed|NMC 50000|korvu length --seed 77"
    "length-quad|PLANE HOR|korvu length --method quadrature"
    "modes-ver|NMC 50000 MESH_SIZE 64|korvu modes --seed 42 --modes 5"
    "modes-2d|PLANE 2D NMC 20000 MESH_SIZE 12|korvu modes --seed 43 --modes 4"
    "modes-file-planar|PLANE HOR MESH_SIZE 32|korvu modes --beam beam.txt --field planar --modes 3"
)

run_in() {  # build dir command...
    local build=$1 dir=$2; shift 2
    local program=$1; shift
    local exe
    if [ "$program" = korvu ]; then exe=$build/apps/korvu/korvu; else exe=$build/examples/$program; fi
    (cd "$dir" && LD_PRELOAD="$work/fixed_time.so" "${launcher[@]}" "$exe" "$@" > console.txt 2> stderr.txt; echo $? > exit.txt)
}

for entry in "${runs[@]}"; do
    IFS='|' read -r label changes command <<< "$entry"
    # shellcheck disable=SC2086
    prepare "$work/$label/old" $changes
    # shellcheck disable=SC2086
    prepare "$work/$label/new" $changes
    # shellcheck disable=SC2086
    run_in "$old" "$work/$label/old" $command
    # shellcheck disable=SC2086
    run_in "$new" "$work/$label/new" $command
    if diff -r "$work/$label/old" "$work/$label/new" > "$work/$label.diff"; then
        passed=$((passed + 1)); echo "same: $label ($(ls "$work/$label/new" | tr '\n' ' '))"
    else
        failed=$((failed + 1)); echo "DIFFERENT: $label"; head -20 "$work/$label.diff"
    fi
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
