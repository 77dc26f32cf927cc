#!/usr/bin/python3
"""How many macro-particles a converged 1D coherence curve needs.

Runs KORVU_Example01 in fresh temporary directories on the default undulator
and electron beam, with only NMC and the observer mesh changed, and prints a
Markdown table: for each nmc the largest and the rms difference of its curve
to a reference run with many more macro-particles, and the rms width of a
Gaussian fitted to the curve. A second table compares the fitted widths of
both cuts with the Gaussian Schell-model width z * scalingAngular / sqrt(hatN)
(read from outputLog.txt).

    convergence_table.py --program build/examples/KORVU_Example01

The beam is seeded from the clock in whole seconds, so every run is started
in a second of its own (runs in the same second would draw the same beam).
"""

import argparse
import importlib.util
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("plot_coherence", os.path.join(HERE, "plot_coherence.py"))
plot_coherence = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(plot_coherence)

UNDULATOR = "GAMMA 5831.714527050142\nK 1.5589204391640006\nPERIOD_NUM 92\nPERIOD_LEN 21.6\nHARMONIC 7\n"
BEAM = "SIGMAX 130.0\nSIGMAXP 48.0\nSIGMAY 6.0\nSIGMAYP 5.0\nENERGY_SPREAD 0.00105\nNMC {nmc}\n"
OBSERVER = ("MESH_SIZE {mesh}\nPIXEL_SIZE {pixel}\nZ 33.0\nLAMBDA_OBS -1\nPLANE {plane}\n"
            "REFERENCE_POINT MID_POINT\nX0 0\nY0 0\n")

_last_start = [0]


def run(program, nmc, mesh, pixel, plane):
    """One run; returns (separations, |mu|, log values by label, seconds)."""
    while int(time.time()) <= _last_start[0]:
        time.sleep(0.05)
    _last_start[0] = int(time.time())
    with tempfile.TemporaryDirectory(prefix="korvu-convergence-") as workdir:
        for name, text in (("__configUndulator.txt", UNDULATOR),
                           ("__configElectronBeam.txt", BEAM.format(nmc=nmc)),
                           ("__configObserver.txt", OBSERVER.format(mesh=mesh, pixel=pixel, plane=plane))):
            with open(os.path.join(workdir, name), "w") as stream:
                stream.write(text)
        start = time.monotonic()
        done = subprocess.run([program], cwd=workdir, stdout=subprocess.PIPE, text=True)
        seconds = time.monotonic() - start
        if done.returncode != 0:
            sys.exit(f"{program} failed (exit code {done.returncode}):\n{done.stdout}")
        data = plot_coherence.read_columns(os.path.join(workdir, "outputCoherence1D.txt"))
        log = {}
        with open(os.path.join(workdir, "outputLog.txt")) as stream:
            for line in stream:
                label, _, value = line.strip().partition(":")
                if value:
                    log[label] = value.strip()
    return data[:, 0], data[:, 1], log, seconds


def width(d, mu):
    fit = plot_coherence.fit_gaussian(d, mu)
    return float("nan") if fit is None else fit[2]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="path of KORVU_Example01")
    parser.add_argument("--nmc", type=int, nargs="+", default=[1000, 10000, 100000, 1000000])
    parser.add_argument("--reference-nmc", type=int, default=4000000)
    parser.add_argument("--mesh", type=int, default=33, help="MESH_SIZE of the vertical cut")
    parser.add_argument("--pixel", type=float, default=8.0, help="PIXEL_SIZE of the vertical cut, um")
    parser.add_argument("--gsm-nmc", type=int, default=100000, help="NMC of the Gaussian Schell-model check")
    args = parser.parse_args(argv)
    program = os.path.abspath(args.program)

    d, reference, _, seconds = run(program, args.reference_nmc, args.mesh, args.pixel, "VER")
    print(f"Vertical cut, MESH_SIZE {args.mesh}, PIXEL_SIZE {args.pixel:g} um "
          f"(separations {d[0]:g} .. {d[-1]:g} um); reference run nmc = {args.reference_nmc} "
          f"({seconds:.0f} s), Gaussian rms width {width(d, reference):.2f} um.\n")
    print("| nmc | max abs difference of abs(mu) to the reference | rms difference | Gaussian rms width (um) |")
    print("|---:|---:|---:|---:|")
    for nmc in args.nmc:
        d, mu, _, _ = run(program, nmc, args.mesh, args.pixel, "VER")
        difference = np.abs(mu - reference)
        print(f"| {nmc} | {difference.max():.2g} | {math.sqrt(np.mean(difference ** 2)):.2g} "
              f"| {width(d, mu):.2f} |")

    print(f"\nGaussian Schell-model check, nmc = {args.gsm_nmc}: fitted width against "
          "z * scalingAngular / sqrt(hatN).\n")
    print("| cut | hatN | hatD | fitted rms width (um) | z * scalingAngular / sqrt(hatN) (um) |")
    print("|---|---:|---:|---:|---:|")
    for plane, mesh, pixel, n_label, d_label in (("HOR", 33, 0.5, "HAT_N_X", "HAT_D_X"),
                                                 ("VER", 33, 8.0, "HAT_N_Y", "HAT_D_Y")):
        d, mu, log, _ = run(program, args.gsm_nmc, mesh, pixel, plane)
        hat_n = float(log[n_label])
        predicted = float(log["Z_[m]"]) * float(log["SCALING_ANGULAR_[urad]"]) / math.sqrt(hat_n)
        print(f"| {plane} | {hat_n:g} | {float(log[d_label]):g} | {width(d, mu):.2f} | {predicted:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
