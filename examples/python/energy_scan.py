#!/usr/bin/env python3
"""Coherence across the 7th harmonic: a scan of the photon energy.

For ~20 photon energies around the resonance of the 7th harmonic (the default
undulator and beam of KORVU) this computes, on a vertical line of 256 points
8 um apart at 33 m (+-1 mm, which holds the beam's vertical profile),

  - the coherent modes of the line: the coherent fraction (occupation of the
    first mode) and the intensity on the line (the trace of the
    cross-spectral density: the harmonic's line shape);
  - the vertical coherence length, by Monte Carlo and by the noise-free
    quadrature.

One beam is sampled (a fixed seed) and used at every energy: the same
particles, reduced with each energy's scales. With 2e4 macro-particles the
scan takes a few seconds.

    PYTHONPATH=build/python /usr/bin/python3 examples/python/energy_scan.py
    # -> docs/images/energy_scan.png
"""

import argparse
import pathlib

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import korvu  # noqa: E402

REPO = pathlib.Path(__file__).resolve().parents[2]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-o", "--output", default=REPO / "docs/images/energy_scan.png", type=pathlib.Path)
    parser.add_argument("--nmc", type=int, default=20000, help="macro-particles (default 2e4)")
    parser.add_argument("--points", type=int, default=21, help="photon energies (default 21)")
    parser.add_argument("--seed", type=int, default=1700000000)
    args = parser.parse_args()

    base = korvu.Inputs(nmc=args.nmc, plane="VER", mesh_size=256, pixel_size=8.0)
    resonant = base.derived
    beam = korvu.sample_beam(base, seed=args.seed)
    # Relative detuning (E - E_res) / E_res from -1.5 % to +0.5 %: the harmonic
    # extends to the red (off-axis emission, divergence, energy spread).
    detunings = np.linspace(-0.015, 0.005, args.points)
    energy, fraction, intensity, length_mc, length_exact = [], [], [], [], []
    for detuning in detunings:
        inputs = base.copy()
        inputs.lambda_obs = resonant["lambda_res"] / (1.0 + detuning)
        modes = korvu.modes(inputs, beam=beam, count=4)
        energy.append(modes.derived["photon_energy_obs"])
        fraction.append(modes.coherent_fraction)
        intensity.append(modes.trace)
        length_mc.append(float(korvu.coherence_length(inputs, beam=beam)))
        length_exact.append(float(korvu.coherence_length(inputs, method="quadrature")))
        print(f"E = {energy[-1]:8.4f} keV  coherent fraction {fraction[-1]:.3f}  "
              f"coherence length {length_mc[-1]:6.1f} um (quadrature {length_exact[-1]:6.1f} um)")

    energy = np.array(energy)
    figure, axes = plt.subplots(3, 1, sharex=True, figsize=(6.4, 7.2), constrained_layout=True)
    axes[0].plot(energy, np.array(intensity) / max(intensity), "o-", color="tab:gray")
    axes[0].set_ylabel("intensity on the line\n(normalised)")
    axes[1].plot(energy, fraction, "o-", color="tab:blue")
    axes[1].set_ylabel("coherent fraction $\\eta_0$")
    axes[2].plot(energy, length_mc, "o", color="tab:red", label=f"Monte Carlo, {args.nmc:g} particles")
    axes[2].plot(energy, length_exact, "-", color="black", label="quadrature (noise-free)")
    axes[2].set_ylabel("vertical coherence\nlength (um)")
    axes[2].set_xlabel("photon energy (keV)")
    axes[2].legend(loc="lower left", fontsize="small")
    for ax in axes:
        ax.axvline(resonant["photon_energy_res"], color="0.7", lw=0.8, ls="--")
        ax.grid(alpha=0.3)
    axes[0].set_title(f"7th harmonic, {base.period_num} periods of {base.period_len} mm, "
                      f"vertical line at {base.z:g} m", fontsize="medium")
    args.output.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(args.output, dpi=110)
    print(f"wrote {args.output}")


if __name__ == "__main__":
    main()
