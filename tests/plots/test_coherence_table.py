#!/usr/bin/python3
"""tools/coherence_table.py: the Gaussian Schell-model closed forms against
the eigenvalues of the model's cross-spectral density on a grid (another
algorithm) and against hand values, the separable 2D beam's lowest mode as
the product of the planes', a filament beam's 2D, line and projected values
(one electron: 1, 1 and below 1; with energy spread against the plane's W
formed whole), the photon emittance of the EBS-like source by
hand, the table with KORVU's columns from a stand-in program (its standard
output and its outputSummary.txt), the refusals (message and exit code 1),
and, when the korvu program is built, one real run.

Run by CTest; KORVU_CLI names the korvu program when it is built."""

import contextlib
import importlib.util
import io
import math
import os
import stat
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
INPUTS = os.path.join(HERE, "..", "..", "inputs")
TOOL = os.path.join(HERE, "..", "..", "tools", "coherence_table.py")
_spec = importlib.util.spec_from_file_location("coherence_table", TOOL)
ct = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(ct)
KORVU = os.environ.get("KORVU_CLI", "")


def gsm_matrix(q, points=400, extent=7.0):
    """The Gaussian Schell-model W(p, p') = exp(-(p^2 + p'^2)/4) exp(-(p - p')^2 / (2 q^2))
    (unit rms size, coherence width q) on a grid of +-extent rms, times the step."""
    p = np.linspace(-extent, extent, points)
    step = p[1] - p[0]
    a, b = np.meshgrid(p, p, indexing="ij")
    return np.exp(-(a * a + b * b) / 4.0 - (a - b) ** 2 / (2.0 * q * q)) * step


def occupations(w):
    values = np.linalg.eigvalsh(w)[::-1]
    return values / values.sum()


def table(*arguments):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        code = ct.main(list(arguments))
    return code, out.getvalue().splitlines(), err.getvalue()


# A stand-in for the korvu program: it needs the configuration files in its
# directory, answers 0.1 for the EBS-like source (K=1.68 among its --set
# options) and 0.2 for the default one, on standard output or, with
# --summary, in outputSummary.txt; --fail ends it with a message.
STAND_IN = r'''
import os, sys
if not os.path.exists("__configObserver.txt"):
    sys.exit("no configuration here")
if "--fail" in sys.argv:
    sys.stderr.write("korvu: Invalid variable MESH_SIZE\n")
    sys.exit(1)
if "--nothing" in sys.argv:
    sys.exit(0)
value = 0.1 if "K=1.68" in sys.argv else 0.2
if "--half" in sys.argv:
    value /= 2
if "--summary" in sys.argv:
    with open("outputSummary.txt", "w") as f:
        f.write("modes_kept: 10\ncoherent_fraction: %g\n" % value)
else:
    print("flux: 1e12 ph/s/0.1%%bw\ncoherent fraction: %g" % value)
'''


class GaussianSchellModel(unittest.TestCase):
    def test_kappa_against_the_eigenvalues_of_the_model(self):
        # q = xi / Sigma; the occupations of the grid's W fall off as kappa^k.
        for q in (0.5, 1.0, 2.0, 4.0):
            eta = occupations(gsm_matrix(q))
            kappa = ct.gsm_kappa(q)
            with self.subTest(q=q):
                self.assertAlmostEqual(eta[0], 1.0 - kappa, delta=1e-9)
                self.assertAlmostEqual(eta[1] / eta[0], kappa, delta=1e-9)
                self.assertAlmostEqual(eta[3] / eta[2], kappa, delta=1e-8)
        self.assertEqual(ct.gsm_kappa(math.inf), 0.0)

    def test_eta0_from_the_emittance_by_hand(self):
        # eps / (lambda/4pi) = r: q = 2 / sqrt(r^2 - 1) and eta_0 = 2 / (1 + r).
        # r = 2: q = 2/sqrt(3), kappa = 1/3; r = 3: q = 1/sqrt(2), kappa = 1/2;
        # r = 1 + 1e-6: nearly one mode; r = 1000: (lambda/2pi)/eps x 1000/1001.
        for ratio, q, eta0 in ((1.0, math.inf, 1.0), (2.0, 2.0 / math.sqrt(3.0), 2.0 / 3.0),
                               (3.0, 1.0 / math.sqrt(2.0), 0.5), (1.0 + 1e-6, 1414.2133, 1.0 - 5e-7),
                               (1000.0, 0.0020000010, 0.002 * 1000.0 / 1001.0)):
            with self.subTest(ratio=ratio):
                if q == math.inf:
                    self.assertEqual(ct.gsm_q(ratio), math.inf)
                else:
                    self.assertAlmostEqual(ct.gsm_q(ratio) / q, 1.0, delta=1e-7)
                self.assertAlmostEqual(ct.gsm_eta0(ratio), eta0, delta=1e-9 * eta0)
        with self.assertRaises(ValueError):
            ct.gsm_q(0.9)

    def test_conventions_and_their_limits(self):
        lam = 1e-10
        eps_r = lam / (4 * math.pi)
        for ratio in (1.0, 1.5, 10.0, 1e4):
            r = ct.plane_values(ratio * eps_r, lam)
            with self.subTest(ratio=ratio):
                self.assertAlmostEqual(r["ratio"], ratio, delta=1e-12 * ratio)
                self.assertAlmostEqual(r["conventional"] * ratio, 1.0, delta=1e-12)
                self.assertAlmostEqual(r["conventional_2pi"] * ratio, 2.0, delta=1e-12)
                # eta_0 lies between the two conventions, and reaches (lambda/2pi)/eps far out.
                self.assertLessEqual(r["conventional"], r["gsm_eta0"] + 1e-15)
                self.assertLessEqual(r["gsm_eta0"], r["conventional_2pi"] + 1e-15)
        self.assertAlmostEqual(ct.plane_values(1e4 * eps_r, lam)["gsm_eta0"] / 2e-4, 1.0, delta=1.1e-4)

    def test_separable_2d_beam_has_the_product_of_the_planes(self):
        # A 2D W = W_x (x) W_y: its lowest mode's share is the product of the planes'.
        wx, wy = gsm_matrix(0.8, points=40, extent=6.0), gsm_matrix(2.5, points=30, extent=6.0)
        eta_2d = occupations(np.kron(wx, wy))[0]
        self.assertAlmostEqual(eta_2d, occupations(wx)[0] * occupations(wy)[0], delta=1e-12)
        rows = ct.closed_forms(ct.source_table.EBS_LIKE)
        self.assertAlmostEqual(rows["2d"]["gsm_eta0"], rows["x"]["gsm_eta0"] * rows["y"]["gsm_eta0"], delta=1e-15)


class Sources(unittest.TestCase):
    def test_ebs_like_horizontal_by_hand(self):
        # gamma = 11741.7071, lambda = 18 mm x 2.4112 / (2 gamma^2) = 0.157404 nm, L = 1.998 m:
        # sigma_r = sqrt(2 lambda L)/(4 pi) = 1.99577 um, sigma_r' = sqrt(lambda/2L) = 6.27618 urad;
        # Sigma_x = sqrt(27.2^2 + 1.99577^2) = 27.2731 um, Sigma_x' = sqrt(5.2^2 + 6.27618^2) = 8.15048 urad,
        # eps = 222.290 pm = 17.7465 lambda/4pi (lambda/4pi = 12.5258 pm): eta_0 = 2/18.7465 = 0.106687.
        x = ct.closed_forms(ct.source_table.EBS_LIKE, spread=False)["x"]
        self.assertAlmostEqual(x["eps"] / 222.290e-12, 1.0, delta=2e-5)
        self.assertAlmostEqual(x["ratio"] / 17.7465, 1.0, delta=2e-5)
        self.assertAlmostEqual(x["gsm_eta0"] / 0.106687, 1.0, delta=2e-5)

    def test_inputs_values_give_the_files_source(self):
        inputs = type("Inputs", (), dict(ct.source_table.read_inputs(INPUTS)))()
        self.assertEqual(ct.closed_forms(ct.source_from_inputs(inputs)),
                         ct.closed_forms(ct.source_table.read_inputs(INPUTS)))


class Filament(unittest.TestCase):
    def test_one_electron_is_coherent_on_the_plane_and_the_line_not_in_projection(self):
        plane, line, projected = ct.filament_fractions(0.0, extent=12.0, step=0.25)
        self.assertAlmostEqual(plane, 1.0, delta=1e-12)
        self.assertAlmostEqual(line, 1.0, delta=1e-12)
        self.assertLess(projected, 0.95)

    def test_energy_spread_against_the_plane_formed_whole(self):
        # A coarse mesh: the plane's W formed point by point (625 x 625) and its eigenvalues,
        # against the tool's Gram matrix of the energy nodes; the line and the projection from it.
        spread, extent, step, eta_step = 2.0, 6.0, 0.5, 0.5
        t = np.arange(-extent, extent + step / 2, step)
        eta = np.arange(-6 * spread, 6 * spread + eta_step / 2, eta_step)
        weights = np.exp(-eta ** 2 / (2 * spread ** 2))
        weights /= weights.sum()
        x, y, e = np.meshgrid(t, t, eta, indexing="ij")
        nu = (x ** 2 + y ** 2) / 4 - e / 2
        field = np.where(nu == 0, 1.0, np.sin(nu) / np.where(nu == 0, 1.0, nu))
        n = len(t)
        w4 = np.einsum("abm,cdm,m->abcd", field, field, weights)
        expected = [occupations(w4.reshape(n * n, n * n))[0], occupations(w4[:, n // 2, :, n // 2])[0],
                    occupations(np.einsum("aycy->ac", w4))[0]]
        for got, want in zip(ct.filament_fractions(spread, extent, step, eta_step), expected):
            self.assertAlmostEqual(got, want, delta=1e-12)
        self.assertLess(expected[0], 0.99)


class Table(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.program = os.path.join(self.work.name, "korvu")
        with open(self.program, "w") as f:
            f.write(f"#!{sys.executable}\n" + STAND_IN)
        os.chmod(self.program, stat.S_IRWXU)

    def tearDown(self):
        self.work.cleanup()

    def test_closed_forms_only(self):
        code, lines, err = table("--config", INPUTS)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(len(lines), 8)
        self.assertTrue(lines[0].startswith("| source | plane | photon emittance ε |"))
        self.assertEqual(lines[5], "| EBS-like | x | 230.4 pm | 18.39 | 0.05437 | 0.1087 | 0.1031 | TODO | TODO |  |")
        self.assertTrue(lines[4].endswith("| TODO (x × y) | TODO (x × y) | TODO |"))
        # A --set of the default source changes its closed forms: without beam size, divergence and
        # spread the axis is one electron's, eps = lambda/4pi = 0.100491 nm / 4 pi (12.3378 keV), one mode.
        code, lines, _ = table("--config", INPUTS, "--set", "SIGMAX=0", "--set", "sigmaxp=0",
                               "--set", "ENERGY_SPREAD=0")
        self.assertEqual(code, 0)
        self.assertIn("| default | x | 7.997 pm | 1 | 1 | 2 | 1 | TODO | TODO |  |", lines)

    def test_korvu_columns_from_the_runs(self):
        code, lines, err = table("--config", INPUTS, "--korvu", self.program,
                                 "--run", "line-x={korvu} modes {source}",
                                 "--run", "line-y={korvu} modes {source} --half",
                                 "--run", "projected-y={korvu} modes {source} --summary",
                                 "--run", "2d={korvu} modes {source} --summary --half")
        self.assertEqual((code, err), (0, ""))
        rows = {tuple(cell.strip() for cell in line.split("|")[1:3]): line.split("|")[8:11] for line in lines[2:]}
        self.assertEqual([c.strip() for c in rows[("default", "x")]], ["0.2", "TODO", ""])
        self.assertEqual([c.strip() for c in rows[("default", "y")]], ["0.1", "0.2", ""])
        self.assertEqual([c.strip() for c in rows[("default", "2D (products)")]],
                         ["0.02 (x × y)", "TODO (x × y)", "0.1"])
        self.assertEqual([c.strip() for c in rows[("EBS-like", "y")]], ["0.05", "0.1", ""])
        self.assertEqual([c.strip() for c in rows[("EBS-like", "2D (products)")]],
                         ["0.005 (x × y)", "TODO (x × y)", "0.05"])

    def test_refusals(self):
        missing = os.path.join(self.work.name, "nowhere")
        cases = (
            (["--run", "line-x=korvu"], "--run needs --korvu PATH"),
            (["--korvu", self.program], "--korvu needs at least one --run CELL=TEMPLATE"),
            (["--korvu", self.program, "--run", "line-z={korvu}"],
             "--run line-z={korvu}: unknown cell 'line-z' (cells: line-x line-y projected-x projected-y 2d)"),
            (["--korvu", self.program, "--run", "2d"], "--run 2d: expected CELL=TEMPLATE"),
            (["--korvu", self.program, "--run", "2d=a", "--run", "2D=b"], "--run 2d: given twice"),
            (["--set", "SIGMAX"], "--set SIGMAX: expected KEY=VALUE"),
            (["--set", "SIGMAX=wide"], "--set SIGMAX=wide: not a number"),
            (["--korvu", self.program, "--run", "2d={korvu}", "--timeout", "0"], "--timeout 0: must be positive"),
            (["--config", missing], f"{missing}: no __configUndulator.txt"),
            (["--korvu", self.program, "--run", "2d={korvu} modes {source} --fail"],
             f"2d of the default source: {self.program} ended with exit code 1: korvu: Invalid variable MESH_SIZE"),
            (["--korvu", self.program, "--run", "line-x={korvu} modes --nothing"],
             f"line-x of the default source: no coherent fraction in the output of {self.program} modes --nothing"),
            (["--korvu", self.program, "--run", "line-x={korvu} {plane}"],
             "line-x of the default source: cannot make a command of the template: 'plane'"),
        )
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                code, lines, err = table("--config", INPUTS, *arguments)
                self.assertEqual((code, lines, err), (1, [], f"coherence_table.py: error: {message}\n"))

    @unittest.skipUnless(KORVU, "the korvu program is not built")
    def test_a_real_run(self):
        # The vertical line of a small mesh (not the whole beam): the program's own output is read.
        code, lines, err = table("--config", INPUTS, "--korvu", KORVU, "--run",
                                 "line-y={korvu} modes {source} --seed 1700000000 --set NMC=2000 --set MESH_SIZE=32 "
                                 "--set PIXEL_SIZE=8 --threads 1")
        self.assertEqual((code, err), (0, ""))
        for line in (lines[3], lines[6]):
            value = float(line.split("|")[8])
            self.assertTrue(0.0 < value <= 1.0, line)


if __name__ == "__main__":
    unittest.main()
