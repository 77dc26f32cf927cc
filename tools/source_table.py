#!/usr/bin/python3
"""Textbook estimates of an undulator source, to set beside KORVU's numbers.

For the default source (the configuration files of a directory, inputs/ by
default) and an ESRF-EBS-like source, prints the Gaussian Schell-model
estimates of a planar undulator's harmonic:

- the photon energy of the harmonic, lambda = lambda_u (1 + K^2/2) / (2 h gamma^2);
- the single-electron size and divergence in the convention of K.-J. Kim,
  sigma_r = sqrt(2 lambda L) / (4 pi), sigma_r' = sqrt(lambda / (2 L)), whose
  product is lambda / (4 pi); and sigma_r' widened by the energy spread with
  the factor Q_a of Tanaka and Kitamura (J. Synchrotron Rad. 16, 380 (2009));
- per axis the photon source size, divergence and emittance
  eps = sqrt(sigma^2 + sigma_r^2) sqrt(sigma'^2 + sigma_r'^2);
- per axis the degree of coherence zeta = (lambda / 4 pi) / eps and the share
  of the lowest coherent mode eta_0 = 2 zeta / (1 + zeta): for a Gaussian
  Schell-model source both are exact (zeta = trace W^2 / (trace W)^2), and for
  an incoherent source eta_0 is twice the often quoted (lambda / 4 pi) / eps;
- the coherence length at the observation plane: the rms width xi of
  |mu| = exp(-d^2 / (2 xi^2)), which keeps its ratio q = xi / Sigma to the
  beam's rms size on propagation, q = 2 zeta / sqrt(1 - zeta^2); and
  sqrt(pi) xi, the integral of |mu|^2 that `korvu length` prints;
- the on-axis flux density of one electron's harmonic (X-ray Data Booklet,
  1.744e14 N^2 E^2[GeV] I[A] F_n(K) ph/s/mrad^2/0.1%bw, divided by z^2 for
  mm^2 at z), the central-cone flux 1.431e14 N Q_n(K) I ph/s/0.1%bw, and the
  coherent flux estimate zeta_x zeta_y times that flux (= brightness x
  (lambda/2)^2).

    source_table.py [--config DIR] [--current A] [--markdown]

The configuration is read with korvu.read_config when the module is
importable (PYTHONPATH=build/python), else from the files directly.
Pure Python and NumPy; no run of KORVU.
"""

import argparse
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

# CODATA 2018
C_LIGHT = 299792458.0  # m/s
HC_EV_M = 1.239841984e-6  # h c in eV m
ELECTRON_REST_ENERGY_EV = 0.51099895000e6

# The ESRF-EBS-like source, as KORVU's inputs (units of the configuration files:
# mm, µm, µrad, m). GAMMA = 6 GeV / m_e c^2.
EBS_LIKE = {
    "gamma": 6.0e9 / ELECTRON_REST_ENERGY_EV,
    "k": 1.68,
    "period_num": 111,
    "period_len": 18.0,
    "harmonic": 1,
    "sigmax": 27.2,
    "sigmaxp": 5.2,
    "sigmay": 3.4,
    "sigmayp": 1.4,
    "energy_spread": 0.89e-3,
    "z": 30.0,
}

KEYS = ("gamma", "k", "period_num", "period_len", "harmonic", "sigmax", "sigmaxp", "sigmay", "sigmayp",
        "energy_spread", "z")


def bessel_j(n, x, points=512):
    """J_n(x) for an integer n >= 0 from Bessel's integral
    (1/pi) int_0^pi cos(n t - x sin t) dt by the trapezoidal rule on the
    whole period (exact to rounding for the smooth periodic integrand)."""
    t = np.arange(points) * (2.0 * math.pi / points)
    return float(np.mean(np.cos(n * t - x * np.sin(t))))


def harmonic_factor(k, h):
    """F_n(K) = h^2 K^2 / (1 + K^2/2)^2 [J_{(h-1)/2}(x) - J_{(h+1)/2}(x)]^2,
    x = h K^2 / (4 (1 + K^2/2)), for an odd harmonic h of a planar undulator."""
    if h < 1 or h % 2 == 0:
        raise ValueError("the harmonic must be odd and positive")
    a = 1.0 + 0.5 * k * k
    x = h * k * k / (4.0 * a)
    jj = bessel_j((h - 1) // 2, x) - bessel_j((h + 1) // 2, x)
    return (h * k / a) ** 2 * jj * jj


def q_factor(k, h):
    """Q_n(K) = (1 + K^2/2) F_n(K) / n."""
    return (1.0 + 0.5 * k * k) * harmonic_factor(k, h) / h


def energy_spread_factor(x):
    """Q_a(x) of Tanaka and Kitamura, x = 2 pi h N sigma_E: the widening of
    the single-electron divergence by the energy spread (1 at x = 0)."""
    if x < 1e-4:
        return 1.0
    d = -1.0 + math.exp(-2.0 * x * x) + math.sqrt(2.0 * math.pi) * x * math.erf(math.sqrt(2.0) * x)
    return math.sqrt(2.0 * x * x / d)


def estimates(src, current=0.2):
    """The estimates of one source (a dict of KORVU's input keys, file units)
    as a dict of floats in SI units unless the name says otherwise."""
    gamma, k, n, h = float(src["gamma"]), float(src["k"]), int(src["period_num"]), int(src["harmonic"])
    lam_u = float(src["period_len"]) * 1e-3
    z = float(src["z"])
    length = n * lam_u
    lam = lam_u * (1.0 + 0.5 * k * k) / (2.0 * h * gamma * gamma)
    e = {"wavelength": lam, "photon_energy_ev": HC_EV_M / lam, "length": length, "z": z,
         "electron_energy_gev": gamma * ELECTRON_REST_ENERGY_EV * 1e-9}
    e["sigma_r"] = math.sqrt(2.0 * lam * length) / (4.0 * math.pi)
    e["sigma_rp"] = math.sqrt(lam / (2.0 * length))
    e["spread_x"] = 2.0 * math.pi * h * n * float(src["energy_spread"])
    e["q_a"] = energy_spread_factor(e["spread_x"])
    e["eps_r"] = lam / (4.0 * math.pi)
    for spread, tag in ((False, ""), (True, "_spread")):
        srp = e["sigma_rp"] * (e["q_a"] if spread else 1.0)
        zetas, etas = [], []
        for axis in ("x", "y"):
            s = float(src["sigma" + axis]) * 1e-6
            sp = float(src["sigma" + axis + "p"]) * 1e-6
            size = math.hypot(s, e["sigma_r"])
            div = math.hypot(sp, srp)
            eps = size * div
            zeta = e["eps_r"] / eps
            eta0 = 2.0 * zeta / (1.0 + zeta)
            at_z = math.hypot(size, div * z)
            # A fully coherent source (one electron only) has no finite coherence width.
            q = 2.0 * zeta / math.sqrt(1.0 - zeta * zeta) if zeta < 1.0 else math.inf
            xi = q * at_z
            for name, value in (("size", size), ("div", div), ("eps", eps), ("zeta", zeta), ("eta0", eta0),
                                ("size_z", at_z), ("xi", xi), ("length", math.sqrt(math.pi) * xi)):
                e[f"{name}_{axis}{tag}"] = value
            zetas.append(zeta)
            etas.append(eta0)
        e["zeta" + tag] = zetas[0] * zetas[1]
        e["eta0" + tag] = etas[0] * etas[1]
    e["f_n"] = harmonic_factor(k, h)
    e["q_n"] = q_factor(k, h)
    # ph/s/mrad^2/0.1%bw of one electron's harmonic on axis; at z metres 1 mrad^2 is z^2 mm^2.
    e["flux_density_mrad2"] = 1.744e14 * n * n * e["electron_energy_gev"] ** 2 * current * e["f_n"]
    e["flux_density_mm2"] = e["flux_density_mrad2"] / (z * z)
    e["flux_central_cone"] = 1.431e14 * n * e["q_n"] * current
    e["coherent_flux"] = e["flux_central_cone"] * e["zeta"]
    e["coherent_flux_spread"] = e["flux_central_cone"] * e["zeta_spread"]
    return e


def read_inputs(directory):
    """The keys of KORVU's configuration files in a directory: through
    korvu.read_config when the module is importable, else read here (every
    line is KEY VALUE; the observer's LAMBDA_OBS is not used: the estimates
    are at the resonance)."""
    try:
        import korvu  # noqa: F401
    except ImportError:
        korvu = None
    if korvu is not None:
        inputs = korvu.read_config(directory)
        return {key: getattr(inputs, key) for key in KEYS}
    values = {}
    for name in ("__configUndulator.txt", "__configElectronBeam.txt", "__configObserver.txt"):
        with open(os.path.join(directory, name)) as f:
            for line in f:
                words = line.split()
                if len(words) >= 2 and words[0].lower() in KEYS:
                    values[words[0].lower()] = float(words[1])
    return values


ROWS = (
    ("electron energy (GeV)", "electron_energy_gev", 1.0, "{:.4f}"),
    ("photon energy of the harmonic (keV)", "photon_energy_ev", 1e-3, "{:.4f}"),
    ("wavelength (nm)", "wavelength", 1e9, "{:.5f}"),
    ("undulator length L (m)", "length", 1.0, "{:.4f}"),
    ("sigma_r = sqrt(2 lambda L)/(4 pi) (µm)", "sigma_r", 1e6, "{:.4g}"),
    ("sigma_r' = sqrt(lambda/(2L)) (µrad)", "sigma_rp", 1e6, "{:.4g}"),
    ("energy-spread factor Q_a of sigma_r' (x = 2 pi h N sigma_E)", "q_a", 1.0, "{:.4g}"),
    ("lambda/(4 pi) (pm)", "eps_r", 1e12, "{:.4g}"),
)
AXIS_ROWS = (
    ("photon source size (µm)", "size", 1e6, "{:.4g}"),
    ("photon source divergence (µrad)", "div", 1e6, "{:.4g}"),
    ("photon emittance (pm)", "eps", 1e12, "{:.4g}"),
    ("degree of coherence zeta = (lambda/4pi)/eps", "zeta", 1.0, "{:.4g}"),
    ("lowest mode eta_0 = 2 zeta/(1+zeta)", "eta0", 1.0, "{:.4g}"),
    ("beam rms size at z (µm)", "size_z", 1e6, "{:.4g}"),
    ("coherence width xi at z (µm)", "xi", 1e6, "{:.4g}"),
    ("coherence length sqrt(pi) xi at z (µm)", "length", 1e6, "{:.4g}"),
)
FLUX_ROWS = (
    ("F_n(K)", "f_n", 1.0, "{:.4g}"),
    ("Q_n(K)", "q_n", 1.0, "{:.4g}"),
    ("on-axis flux density, one electron (ph/s/0.1%bw/mrad^2)", "flux_density_mrad2", 1.0, "{:.4g}"),
    ("on-axis flux density at z (ph/s/0.1%bw/mm^2)", "flux_density_mm2", 1.0, "{:.4g}"),
    ("central-cone flux (ph/s/0.1%bw)", "flux_central_cone", 1.0, "{:.4g}"),
    ("coherent flux zeta_x zeta_y x flux (ph/s/0.1%bw)", "coherent_flux", 1.0, "{:.4g}"),
    ("  the same with the energy spread", "coherent_flux_spread", 1.0, "{:.4g}"),
)


def table_rows(sources):
    """(label, [text per source]) for every line of the table."""
    rows = []

    def add(label, key, scale, form):
        rows.append((label, [form.format(e[key] * scale) for e in sources]))

    for row in ROWS:
        add(*row)
    for tag, note in (("", ""), ("_spread", ", with the energy spread")):
        for axis in ("x", "y"):
            for label, key, scale, form in AXIS_ROWS:
                add(f"{axis}: {label}{note}", f"{key}_{axis}{tag}", scale, form)
        add("zeta_x zeta_y" + note, "zeta" + tag, 1.0, "{:.4g}")
        add("eta_0,x eta_0,y" + note, "eta0" + tag, 1.0, "{:.4g}")
    for row in FLUX_ROWS:
        add(*row)
    return rows


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--config", default=os.path.join(REPO, "inputs"),
                        help="directory of the default source's configuration files (inputs/)")
    parser.add_argument("--current", type=float, default=0.2, help="beam current in A (0.2)")
    parser.add_argument("--markdown", action="store_true", help="print a Markdown table")
    args = parser.parse_args(argv)
    if not args.current > 0:
        parser.error("the current must be positive")
    names = ("default source", "ESRF-EBS-like")
    sources = [estimates(read_inputs(args.config), args.current), estimates(EBS_LIKE, args.current)]
    rows = table_rows(sources)
    if args.markdown:
        print("| quantity | " + " | ".join(names) + " |")
        print("|---|" + "---:|" * len(names))
        for label, texts in rows:
            print(f"| {label} | " + " | ".join(texts) + " |")
    else:
        width = max(len(label) for label, _ in rows)
        print(" " * width + "".join(f"  {n:>16}" for n in names))
        for label, texts in rows:
            print(label.ljust(width) + "".join(f"  {t:>16}" for t in texts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
