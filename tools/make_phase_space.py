#!/usr/bin/python3
"""Writes a phase-space file of macro-particles drawn from the Gaussians of the
default electron beam: one record per line, five numbers separated by blanks,
x [m], x' [rad], y [m], y' [rad], relative energy deviation.

    /usr/bin/python3 tools/make_phase_space.py [output] [records] [seed]

Defaults: inputs/phaseSpace.txt, 10000 records, seed 20261222. The same
arguments always give the same file.
"""
import sys

import numpy as np

# rms widths of the default beam, in the file's units
SIGMA_X = 130.0e-6       # m
SIGMA_XP = 48.0e-6       # rad
SIGMA_Y = 6.0e-6         # m
SIGMA_YP = 5.0e-6        # rad
ENERGY_SPREAD = 0.00105  # relative


def main(argv):
    output = argv[1] if len(argv) > 1 else "inputs/phaseSpace.txt"
    records = int(argv[2]) if len(argv) > 2 else 10000
    seed = int(argv[3]) if len(argv) > 3 else 20261222
    rng = np.random.default_rng(seed)
    widths = np.array([SIGMA_X, SIGMA_XP, SIGMA_Y, SIGMA_YP, ENERGY_SPREAD])
    beam = rng.standard_normal((records, 5)) * widths
    with open(output, "w", newline="\n") as out:
        for row in beam:
            out.write(" ".join("%.6e" % v for v in row) + "\n")


if __name__ == "__main__":
    main(sys.argv)
