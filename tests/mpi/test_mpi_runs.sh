#!/usr/bin/env bash
# Runs over several processes give the files of one process, byte for byte:
# korvu cut, map, length, modes and scan (its points side by side) on a
# sampled beam (--seed) and on a phase-space file, and the file-beam examples, for 1 to 4 ranks; a
# scan of modes's warnings on standard error for 1 and 3 ranks; the
# modes (line and 2D, dense and randomized) for 1, 2, 3 and 5 ranks; a bad
# configuration and a missing phase-space file end every rank with the
# message once and exit code 1; so do a usage error or --help on one rank
# only and ranks given different requests (inputs, subcommand, seed, beam
# file, method, field, tolerance, errors, modes, program), without a result
# file.
# Every run has a timeout, so that a run that hangs fails.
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
    "modes-projected-seed|$korvu modes --seed 42 --modes 3 --projected --set PLANE=HOR --set MESH_Y=7 --set PIXEL_Y=20"
    "scan-cut-seed|$korvu scan --over Z --values 20,30,40,50,60 --seed 1700000000"
    "scan-length-quadrature|$korvu scan --over K --from 1.2 --to 1.8 --points 7 --method quadrature --of length --follow-resonance"
    "scan-modes-file|$korvu scan --over HARMONIC --values 3,5,7 --of modes --beam beam.txt --modes 3"
    "scan-slit|$korvu scan --over SLIT --of modes --values 2,6,12 --seed 42"
    "example02|$examples/KORVU_Example02 beam.txt"
    "example04|$examples/KORVU_Example04 beam.txt"
)
# Each "label|command" on every rank count given (the first is 1): exit 0,
# and the files and console of one process on the others.
same_over_ranks() {
    local counts=$1 entry label command n dir same f
    shift
    for entry in "$@"; do
        label=${entry%%|*}
        command=${entry#*|}
        for n in $counts; do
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
}
same_over_ranks "1 2 3 4" "${runs[@]}"

# A scan of modes whose points warn (a HOR window of a wider beam) gives
# each warning once, on standard error of rank 0, the same for any number of
# ranks (the points side by side, their warnings gathered): over Z a text of
# its own at every point, over NMC one text for the points of all ranks.
warned=(
    "Z|20,30,40,50,60|^korvu: warning: scan point [1-5] of 5 (Z = [2-6]0): the mesh holds |5"
    "NMC|500,600,700,800,900|^korvu: warning: scan points 1-5 of 5 (NMC = 500, 600, 700, 800, 900): the mesh holds |1"
)
for entry in "${warned[@]}"; do
    IFS='|' read -r key values pattern count <<< "$entry"
    for n in 1 3; do
        dir="$work/scan-modes-warnings-$key/$n"
        prepare "$dir"
        (cd "$dir" && timeout 300 "${mpi[@]}" -np "$n" $korvu scan --over "$key" --values "$values" --of modes \
            --seed 42 --modes 2 --set PLANE=HOR > stdout.txt 2> stderr.txt; echo $? > rc.txt)
        check "scan-modes-warnings $key: $n ranks exit 0" "$([ "$(cat "$dir/rc.txt")" = 0 ]; echo $?)"
    done
    first="$work/scan-modes-warnings-$key/1/stderr.txt"
    check "scan-modes-warnings $key: the warnings" \
        "$([ "$(grep -c "$pattern" "$first")" = "$count" ] && [ "$(wc -l < "$first")" = "$count" ]; echo $?)"
    check "scan-modes-warnings $key: 3 ranks give the warnings of one" \
        "$(cmp -s "$first" "$work/scan-modes-warnings-$key/3/stderr.txt"; echo $?)"
done

# The modes over 1, 2, 3 and 5 ranks (each rank holding its slices of the
# beam, every product of W summed over the ranks): a line and a 2D mesh,
# each dense (W formed whole) and randomized (beyond 1024 points), and W
# formed once for the randomized solver of many modes (every rank the whole
# of it, its bands of rows summed over the ranks), the same files and console
# as one process.
modes_runs=(
    "modes-line-dense|$korvu modes --seed 42 --modes 4 --set MESH_SIZE=40"
    "modes-line-randomized|$korvu modes --seed 42 --modes 3 --set MESH_SIZE=1100"
    "modes-2D-dense|$korvu modes --beam beam.txt --modes 3 --set PLANE=2D --set MESH_SIZE=8"
    "modes-2D-randomized|$korvu modes --seed 7 --modes 3 --set PLANE=2D --set MESH_SIZE=33"
    "modes-2D-formed|$korvu modes --seed 7 --modes 40 --set PLANE=2D --set MESH_X=45 --set MESH_Y=25 --set PIXEL_Y=3"
)
same_over_ranks "1 2 3 5" "${modes_runs[@]}"
# Their warnings (the line's window holds a few per cent of the beam) once,
# from rank 0: standard error the same for any number of ranks.
check "modes-line-dense: the window's warning" \
    "$(grep -q "^korvu: warning: the mesh holds" "$work/modes-line-dense/1/stderr.txt"; echo $?)"
for entry in "${modes_runs[@]}"; do
    label=${entry%%|*}
    for n in 2 3 5; do
        check "$label: $n ranks give the warnings of one" \
            "$(cmp -s "$work/$label/1/stderr.txt" "$work/$label/$n/stderr.txt"; echo $?)"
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

# Ranks that differ: each case a label, the exit code, the text expected
# once, its stream, then mpirun's arguments (one program per rank group,
# run in a directory that has a/ and b/ with meshes of 32 and 64,
# beam2.txt, beam.txt with one number changed, and beam3.txt, its first 400
# records). A run that differs writes no result file; one that succeeds
# (no text expected) writes the cut.
ends() {  # label, exit code, expected text, stream, mpirun arguments...
    local label=$1 code=$2 expected=$3 stream=$4
    shift 4
    local dir="$work/ends-$label"
    prepare "$dir"
    prepare "$dir/a"
    prepare "$dir/b"
    sed -i 's/^MESH_SIZE .*/MESH_SIZE 32/' "$dir"/a/__configObserver.txt
    sed -i 's/^MESH_SIZE .*/MESH_SIZE 64/' "$dir"/b/__configObserver.txt
    sed '1s/[0-8]e/9e/' "$dir"/beam.txt > "$dir"/beam2.txt
    head -n 400 "$dir"/beam.txt > "$dir"/beam3.txt
    (cd "$dir" && timeout -k 5 60 "${mpi[@]}" "$@" > stdout.txt 2> stderr.txt; echo $? > rc.txt)
    check "$label: exit code $code" "$([ "$(cat "$dir/rc.txt")" = "$code" ]; echo $?)"
    if [ -n "$expected" ]; then
        check "$label: the message once" "$([ "$(grep -c -F -- "$expected" "$dir/$stream")" = 1 ]; echo $?)"
    else
        check "$label: the cut written" "$([ -s "$dir"/outputCoherence1D.txt ]; echo $?)"
    fi
    if [ "$code" != 0 ]; then
        check "$label: no result file" "$(ls "$dir"/output*.txt "$dir"/a/output*.txt "$dir"/b/output*.txt \
            > /dev/null 2>&1 && echo 1 || echo 0)"
    fi
}
differ="The requests of the processes differ"
k=$korvu
ends usage-rank1 1 "korvu: The following argument was not expected: --bogus" stderr.txt \
    -np 1 $k cut --seed 1 : -np 1 $k cut --bogus
ends usage-rank0 1 "korvu: The following argument was not expected: --bogus" stderr.txt \
    -np 1 $k cut --bogus : -np 2 $k cut --seed 1
ends usage-all 1 "korvu: The following argument was not expected: --bogus" stderr.txt -np 3 $k map --bogus
ends help-rank2 1 "korvu: $differ (rank 2 and rank 0: --help)" stderr.txt \
    -np 2 $k cut --seed 1 : -np 1 $k cut --help
ends help-all 0 "Usage: korvu cut [OPTIONS]" stdout.txt -np 3 $k cut --help
ends threads 0 "" stdout.txt -np 1 $k cut --seed 1 --threads 1 : -np 2 $k cut --seed 1 --threads 2
ends mesh 1 "korvu: $differ (rank 1 and rank 0: inputs)" stderr.txt \
    -np 1 $k cut --seed 1 --set MESH_SIZE=32 : -np 1 $k cut --seed 1 --set MESH_SIZE=64
ends nmc 1 "korvu: $differ (rank 2 and rank 0: inputs)" stderr.txt \
    -np 2 $k map --seed 1 --set MESH_SIZE=6 : -np 1 $k map --seed 1 --set MESH_SIZE=6 --set NMC=7000
ends directories 1 "korvu: $differ (rank 1 and rank 0: inputs)" stderr.txt \
    -np 1 -wdir a $k cut --seed 1 : -np 1 -wdir b $k cut --seed 1
ends subcommand 1 "korvu: $differ (rank 1 and rank 0: computation)" stderr.txt \
    -np 1 $k cut --seed 1 : -np 1 $k map --seed 1
ends seed 1 "korvu: $differ (rank 1 and rank 0: beam)" stderr.txt -np 1 $k cut --seed 1 : -np 1 $k cut --seed 2
ends clock 1 "korvu: $differ (rank 1 and rank 0: beam)" stderr.txt -np 1 $k cut --seed 1 : -np 1 $k cut
ends beam-file 1 "korvu: $differ (rank 1 and rank 0: beam)" stderr.txt \
    -np 1 $k length --beam beam.txt : -np 1 $k length --beam beam2.txt
ends beam-missing 1 "korvu: Unable to open missing.txt" stderr.txt \
    -np 1 $k cut --beam beam.txt : -np 1 $k cut --beam missing.txt
ends method 1 "korvu: $differ (rank 1 and rank 0: method, inputs, tolerance, beam)" stderr.txt \
    -np 1 $k cut --seed 1 : -np 1 $k cut --method quadrature
ends field 1 "korvu: $differ (rank 1 and rank 0: field model)" stderr.txt \
    -np 1 $k cut --seed 1 : -np 1 $k cut --seed 1 --field planar
ends tolerance 1 "korvu: $differ (rank 1 and rank 0: tolerance)" stderr.txt \
    -np 1 $k cut --method quadrature : -np 1 $k cut --method quadrature --tolerance 1e-5
ends errors 1 "korvu: $differ (rank 1 and rank 0: errors)" stderr.txt \
    -np 1 $k cut --seed 1 : -np 1 $k cut --seed 1 --errors
ends mode-count 1 "korvu: $differ (rank 1 and rank 0: mode count)" stderr.txt \
    -np 1 $k modes --seed 1 --modes 3 : -np 1 $k modes --seed 1 --modes 4
ends mode-mesh 1 "korvu: $differ (rank 1 and rank 0: inputs)" stderr.txt \
    -np 1 $k modes --beam beam.txt --set MESH_SIZE=8 : -np 1 $k modes --beam beam.txt --set MESH_SIZE=12
ends programs 1 "$differ (rank 1 and rank 0: program)" stderr.txt \
    -np 1 $k cut --seed 1 : -np 2 "$examples/KORVU_Example01"
ends example01-meshes 1 " $differ (rank 1 and rank 0: pairs, inputs)" stdout.txt \
    -np 1 -wdir a "$examples/KORVU_Example01" : -np 2 -wdir b "$examples/KORVU_Example01"
ends example03-meshes 1 " $differ (rank 1 and rank 0: pairs, inputs)" stdout.txt \
    -np 1 -wdir a "$examples/KORVU_Example03" : -np 1 -wdir b "$examples/KORVU_Example03"
ends example02-beams 1 " $differ (rank 1 and rank 0: beam)" stdout.txt \
    -np 1 "$examples/KORVU_Example02" beam.txt : -np 1 "$examples/KORVU_Example02" beam3.txt

echo "mpi runs: $passed passed, $failed failed"
[ "$failed" = 0 ]
