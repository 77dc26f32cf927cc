#!/usr/bin/python3
"""tools/source_table.py: the closed forms at hand-computed values.

The Bessel factor against the power series of J_n (another algorithm than the
tool's integral), the photon energy against the practical formula
E[keV] = 0.9496 h E^2[GeV] / (lambda_u[cm] (1 + K^2/2)), the energy-spread
factor at x = 1 by hand, and the Gaussian Schell-model relations: a source of
one electron only is fully coherent, and far from a wide source the
coherence width is the van Cittert-Zernike lambda z / (2 pi Sigma).

Run by CTest."""

import contextlib
import importlib.util
import io
import math
import os
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "source_table.py")
_spec = importlib.util.spec_from_file_location("source_table", TOOL)
st = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(st)


def bessel_series(n, x, terms=30):
    return sum((-1) ** m / (math.factorial(m) * math.factorial(m + n)) * (x / 2.0) ** (2 * m + n)
               for m in range(terms))


def source(**changes):
    s = dict(st.EBS_LIKE)
    s.update(changes)
    return s


class ClosedForms(unittest.TestCase):
    def test_bessel_factor_against_the_series(self):
        # (K, h): x = h K^2 / (4 + 2 K^2) from 0.17 to 2.1, so that both Bessel terms count.
        for k, h in ((1.0, 1), (1.68, 1), (1.5589204391640006, 7), (2.5, 5), (3.0, 9)):
            a = 1.0 + 0.5 * k * k
            x = h * k * k / (4.0 * a)
            jj = bessel_series((h - 1) // 2, x) - bessel_series((h + 1) // 2, x)
            expected = (h * k / a) ** 2 * jj * jj
            with self.subTest(k=k, h=h):
                self.assertAlmostEqual(st.harmonic_factor(k, h) / expected, 1.0, delta=1e-12)
                self.assertAlmostEqual(st.q_factor(k, h), a * expected / h, delta=1e-12 * expected)
        # By hand, K = 1, h = 1: x = 1/6, J0 = 0.9930676, J1 = 0.0830443, F = (4/9) 0.9100234^2.
        self.assertAlmostEqual(st.harmonic_factor(1.0, 1), 0.368063, delta=2e-6)
        with self.assertRaises(ValueError):
            st.harmonic_factor(1.0, 2)

    def test_photon_energy_against_the_practical_formula(self):
        for gamma, k, lam_u_mm, h in ((11741.707101355101, 1.68, 18.0, 1), (5831.714527050142, 1.5589204391640006, 21.6, 7)):
            e = st.estimates(source(gamma=gamma, k=k, period_len=lam_u_mm, harmonic=h))
            gev = gamma * 0.51099895e-3
            kev = 0.9496 * h * gev ** 2 / (lam_u_mm / 10.0 * (1.0 + 0.5 * k * k))
            with self.subTest(gamma=gamma):
                self.assertAlmostEqual(e["photon_energy_ev"] * 1e-3 / kev, 1.0, delta=1e-4)
        # The ESRF-EBS-like source's first harmonic: 7.877 keV.
        self.assertAlmostEqual(st.estimates(st.EBS_LIKE)["photon_energy_ev"], 7877.0, delta=1.0)

    def test_energy_spread_factor(self):
        # x = 1: 2 / (-1 + e^-2 + sqrt(2 pi) erf(sqrt 2)) = 2 / 1.527912, Q_a = 1.144105.
        self.assertAlmostEqual(st.energy_spread_factor(1.0), 1.144105, delta=2e-6)
        self.assertEqual(st.energy_spread_factor(0.0), 1.0)
        self.assertAlmostEqual(st.energy_spread_factor(1e-3), 1.0, delta=1e-6)

    def test_one_electron_is_fully_coherent(self):
        e = st.estimates(source(sigmax=0.0, sigmaxp=0.0, sigmay=0.0, sigmayp=0.0, energy_spread=0.0))
        lam = e["wavelength"]
        self.assertAlmostEqual(e["sigma_r"] * e["sigma_rp"] / (lam / (4 * math.pi)), 1.0, delta=1e-12)
        for name in ("zeta_x", "zeta_y", "eta0_x", "eta0_y", "zeta", "eta0"):
            with self.subTest(name=name):
                self.assertAlmostEqual(e[name], 1.0, delta=1e-12)
        self.assertEqual(e["xi_x"], math.inf)

    def test_wide_source_far_away_gives_van_cittert_zernike(self):
        # sigma 500 µm, sigma' 100 µrad, at 1 km: zeta ~ 2e-4, xi = lambda z / (2 pi Sigma) but for
        # the near-field term (Sigma / (Sigma' z))^2 / 2 = 1.25e-5 and zeta^2 / 2 ~ 2e-8.
        e = st.estimates(source(sigmax=500.0, sigmaxp=100.0, z=1000.0, energy_spread=0.0))
        expected = e["wavelength"] * 1000.0 / (2 * math.pi * e["size_x"])
        self.assertAlmostEqual(e["xi_x"] / expected, 1.0 + 1.25e-5, delta=1e-7)
        self.assertAlmostEqual(e["length_x"] / e["xi_x"], math.sqrt(math.pi), delta=1e-12)
        self.assertAlmostEqual(e["eta0_x"] / e["zeta_x"], 2.0, delta=1e-3)

    def test_fluxes_scale_with_the_current(self):
        one, two = st.estimates(st.EBS_LIKE, 0.1), st.estimates(st.EBS_LIKE, 0.2)
        for name in ("flux_density_mm2", "flux_central_cone", "coherent_flux"):
            with self.subTest(name=name):
                self.assertAlmostEqual(two[name] / one[name], 2.0, delta=1e-12)
        # 1.431e14 N Q_1 I at K = 1.68, N = 111, I = 0.2 A: x = 0.292634, J0 = 0.978706,
        # J1 = 0.144757, F_1 = 0.485456 x 0.833949^2 = 0.337621, Q_1 = 2.4112 F_1 = 0.814072.
        self.assertAlmostEqual(two["flux_central_cone"] / 2.5862e15, 1.0, delta=2e-4)

    def test_table_prints_both_sources(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            self.assertEqual(st.main(["--config", os.path.join(HERE, "..", "..", "inputs"), "--markdown"]), 0)
        lines = out.getvalue().splitlines()
        self.assertEqual(lines[0], "| quantity | default source | ESRF-EBS-like |")
        energy = [line for line in lines if line.startswith("| photon energy of the harmonic")]
        self.assertEqual(energy, ["| photon energy of the harmonic (keV) | 12.3378 | 7.8769 |"])


if __name__ == "__main__":
    unittest.main()
