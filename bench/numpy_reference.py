#!/usr/bin/python3
"""A NumPy reference of KORVU's 1D coherence cut, for a side-by-side timing.

The program a physicist would write from the formulas of the README ("What is
computed"): per observation pair the far field E = sinc(nu) e^{i phi} of every
macro-particle at both points, vectorised over the particles, then

    |mu| = |sum E1 conj(E2)| / sqrt(sum |E1|^2 * sum |E2|^2).

It reads the same configuration files as the example programs (the observer
file chooses the plane, reference point, mesh and offsets) and draws a random
Gaussian beam of NMC macro-particles with NumPy (other random numbers than
KORVU's), or reads a phase-space file as KORVU_Example02 does. It runs on one
core (the BLAS threads are limited to one before NumPy is imported).

    /usr/bin/python3 bench/numpy_reference.py [--config DIR] [--nmc N]
        [--phase-space FILE] [--output FILE] [--compare KORVU_OUTPUT]

Prints the seconds of the beam and of the cut; --output writes the cut in the
format of outputCoherence1D.txt; --compare prints the largest difference in
|mu| from a KORVU output file of the same beam (e.g. KORVU_Example02's on the
same phase-space file).
"""
import argparse
import math
import os
import sys
import time

for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[variable] = "1"

import numpy as np  # noqa: E402

PI = 3.141592653589793
SPEED_OF_LIGHT = 299792458.0
HBAR = 6.582119569e-22


def read_config(path):
    values = {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) >= 2:
                values[words[0]] = words[1]
    return values


def derived(undulator, beam, observer):
    """The reduced parameters, as README "Reduced units" defines them."""
    gamma, K = float(undulator["GAMMA"]), float(undulator["K"])
    periods, period = int(undulator["PERIOD_NUM"]), float(undulator["PERIOD_LEN"])
    harmonic = int(undulator["HARMONIC"])
    length = periods * period / 1000.0                                   # m
    lambda1 = (period * 1e6) * (1.0 + K * K / 2.0) / (2.0 * gamma * gamma)  # nm
    omega_res = 2.0 * PI * SPEED_OF_LIGHT * 1e9 / lambda1 * harmonic
    lambda_obs = float(observer.get("LAMBDA_OBS", -1))
    if lambda_obs < 0:
        lambda_obs = lambda1 / harmonic
    omega = 2.0 * PI * SPEED_OF_LIGHT * 1e9 / lambda_obs
    detuning = (omega - omega_res) / omega_res
    return {
        "transverse": math.sqrt(length * SPEED_OF_LIGHT / omega) * 1e6,  # um
        "angular": math.sqrt(SPEED_OF_LIGHT / (omega * length)) * 1e6,   # urad
        "energy": 4.0 * PI * periods * harmonic,
        "hatZ": float(observer["Z"]) / length,
        "hatC": 2.0 * PI * periods * harmonic * detuning,
    }


def random_beam(beam, d, count, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(0.0, float(beam["SIGMAX"]), count) / d["transverse"]
    xp = rng.normal(0.0, float(beam["SIGMAXP"]), count) / d["angular"]
    y = rng.normal(0.0, float(beam["SIGMAY"]), count) / d["transverse"]
    yp = rng.normal(0.0, float(beam["SIGMAYP"]), count) / d["angular"]
    eta = rng.normal(0.0, float(beam["ENERGY_SPREAD"]), count) * d["energy"]
    return x, xp, y, yp, eta


def file_beam(path, d):
    columns = np.loadtxt(path).reshape(-1, 5).T
    x, xp, y, yp, eta = columns
    return (x * 1e6 / d["transverse"], xp * 1e6 / d["angular"], y * 1e6 / d["transverse"],
            yp * 1e6 / d["angular"], eta * d["energy"])


def coherence_cut(beam, d, observer):
    x, xp, y, yp, eta = beam
    hatZ, hatC = d["hatZ"], d["hatC"]
    n = int(observer["MESH_SIZE"])
    pixel, z = float(observer["PIXEL_SIZE"]), float(observer["Z"])
    scale = z * d["angular"]          # um of offset per reduced angle
    x0, y0 = float(observer["X0"]) / scale, float(observer["Y0"]) / scale
    vertical = observer["PLANE"] == "VER"
    centred = observer["REFERENCE_POINT"] == "MID_POINT"
    xr, yr = x / hatZ, y / hatZ
    detune = hatC / 2.0 - eta / 2.0

    def field(theta_x, theta_y):
        u = theta_x - xr
        v = theta_y - yr
        phi = hatZ / 2.0 * (u * u + v * v)
        a = u - xp
        b = v - yp
        nu = detune + (a * a + b * b) / 4.0
        return np.sinc(nu / np.pi) * np.exp(1j * phi)

    positions, mu = [], []
    for k in range(n):
        offset = (k - n // 2) * pixel
        s = offset / scale
        if centred:
            p1, p2 = (-s / 2.0, s / 2.0)
        else:
            p1, p2 = (0.0, s)
        if vertical:
            e1, e2 = field(x0, y0 + p1), field(x0, y0 + p2)
        else:
            e1, e2 = field(x0 + p1, y0), field(x0 + p2, y0)
        cross = np.vdot(e2, e1)
        i1, i2 = np.vdot(e1, e1).real, np.vdot(e2, e2).real
        positions.append(offset)
        mu.append(abs(cross) / math.sqrt(i1 * i2))
    return positions, mu


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--config", default=os.path.join(here, "..", "inputs"),
                        help="directory of the three __config*.txt files (default: inputs/)")
    parser.add_argument("--nmc", type=int, help="macro-particles instead of the beam file's NMC")
    parser.add_argument("--phase-space", help="read the beam from this phase-space file (m, rad)")
    parser.add_argument("--seed", type=int, default=12345)
    parser.add_argument("--output", help="write the cut here (outputCoherence1D.txt format)")
    parser.add_argument("--compare", help="largest |mu| difference from this KORVU output file")
    args = parser.parse_args()

    undulator = read_config(os.path.join(args.config, "__configUndulator.txt"))
    beam_inputs = read_config(os.path.join(args.config, "__configElectronBeam.txt"))
    observer = read_config(os.path.join(args.config, "__configObserver.txt"))
    if observer["PLANE"] not in ("HOR", "VER"):
        sys.exit("numpy_reference.py computes the 1D cut: PLANE must be HOR or VER")
    d = derived(undulator, beam_inputs, observer)

    start = time.perf_counter()
    if args.phase_space:
        beam = file_beam(args.phase_space, d)
    else:
        beam = random_beam(beam_inputs, d, args.nmc or int(beam_inputs["NMC"]), args.seed)
    sampled = time.perf_counter()
    positions, mu = coherence_cut(beam, d, observer)
    done = time.perf_counter()

    print("NumPy %s, one core: %d macro-particles, %s %s cut of %d pairs" %
          (np.__version__, len(beam[0]), observer["PLANE"], observer["REFERENCE_POINT"], len(mu)))
    print("  beam %.3f s, cut %.3f s" % (sampled - start, done - sampled))
    if args.output:
        with open(args.output, "w") as f:
            for p, m in zip(positions, mu):
                f.write("%g\t%g\n" % (p, m))
    if args.compare:
        theirs = np.loadtxt(args.compare)
        print("  largest |mu| difference from %s: %.2e" %
              (args.compare, np.max(np.abs(theirs[:, 1] - np.array(mu)))))


if __name__ == "__main__":
    main()
