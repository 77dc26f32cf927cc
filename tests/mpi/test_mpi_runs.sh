#!/usr/bin/env bash
# Runs over several processes give the files of one process, byte for byte:
# korvu cut, map, length and modes on a sampled beam (--seed) and on a
# phase-space file, and the file-beam examples, for 1 to 4 ranks; a bad
# configuration and a missing phase-space file end every rank with the
# message once and exit code 1.
#   tests/mpi/test_mpi_runs.sh EXAMPLES_DIR KORVU_PROGRAM
set -u
examples=$(realpath "$1")
korvu=$(realpath "$2")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# Root may run mpirun here (CI runs as root); oversubscribe the cores.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
export OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive
mpi=(mpirun --oversubscribe --bind-to none)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

check() {  # name, condition result
    if [ "$2" = 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $1"; fi
}

prepare() {  # directory: small inputs and a beam file
    mkdir -p "$1"
    cp "$source_dir"/inputs/__config*.txt "$1"/
    head -n 3000 "$source_dir"/inputs/phaseSpace.txt > "$1"/beam.txt
    sed -i 's/^NMC .*/NMC 6000/; ' "$1"/__configElectronBeam.txt
    sed -i 's/^MESH_SIZE .*/MESH_SIZE 24/' "$1"/__configObserver.txt
}

# Each run: a label, then the command (run in the rank directory). Its files
# and its standard output are compared with those of one rank.
runs=(
    "cut-seed|$korvu cut --seed 1700000000 --errors"
    "map-seed|$korvu map --seed 1700000000 --set PLANE=2D --set MESH_SIZE=10"
    "map-hor-file|$korvu map --beam beam.txt --set PLANE=HOR --set X0=3"
    "length-file|$korvu length --beam beam.txt"
    "modes-seed|$korvu modes --seed 42 --modes 4"
    "modes-file|$korvu modes --beam beam.txt --set PLANE=2D --set MESH_SIZE=6 --modes 3"
    "example02|$examples/KORVU_Example02 beam.txt"
    "example04|$examples/KORVU_Example04 beam.txt"
)
for entry in "${runs[@]}"; do
    label=${entry%%|*}
    command=${entry#*|}
    for n in 1 2 3 4; do
        dir="$work/$label/$n"
        prepare "$dir"
        (cd "$dir" && timeout 300 "${mpi[@]}" -np "$n" $command > stdout.txt 2> stderr.txt; echo $? > rc.txt)
        check "$label: $n ranks exit 0" "$([ "$(cat "$dir/rc.txt")" = 0 ]; echo $?)"
        if [ "$n" -gt 1 ]; then
            same=0
            for f in "$work/$label/1"/output*.txt "$work/$label/1/stdout.txt"; do
                [ -e "$f" ] || continue
                cmp -s "$f" "$dir/$(basename "$f")" || { same=1; echo "  differs: $label $n $(basename "$f")"; }
            done
            check "$label: $n ranks give the files of one" "$same"
        fi
    done
done

# Fatal paths: the message once on standard output (examples) or standard
# error (korvu), exit code 1, every rank ended (no hang: the timeout).
fatal() {  # label, expected text, stream, command... (labels *-config get NMC 1e6)
    local label=$1 expected=$2 stream=$3
    shift 3
    local dir="$work/fatal-$label"
    prepare "$dir"
    case $label in *-config) sed -i 's/^NMC .*/NMC 1e6/' "$dir"/__configElectronBeam.txt ;; esac
    (cd "$dir" && timeout 120 "${mpi[@]}" -np 3 "$@" > stdout.txt 2> stderr.txt; echo $? > rc.txt)
    check "$label: exit code 1" "$([ "$(cat "$dir/rc.txt")" = 1 ]; echo $?)"
    check "$label: the message once" "$([ "$(grep -c -F -- "$expected" "$dir/$stream")" = 1 ]; echo $?)"
}
fatal example01-config " Configuring KORVU ...  Invalid value for NMC in __configElectronBeam.txt" stdout.txt \
    "$examples/KORVU_Example01"
fatal korvu-config "korvu: Invalid value for NMC in __configElectronBeam.txt" stderr.txt "$korvu" cut
fatal korvu-missing-beam "korvu: Unable to open missing.txt" stderr.txt "$korvu" cut --beam missing.txt \
    --set NMC=10
fatal example02-missing-beam " Unable to open missing.txt" stdout.txt "$examples/KORVU_Example02" missing.txt

echo "mpi runs: $passed passed, $failed failed"
[ "$failed" = 0 ]
