#!/usr/bin/python3
"""tools/plot_scan.py: a PNG of the size the panels ask for from a hand-made
scan file (LF and CRLF), the table as read, the refusal of malformed files
and unknown columns (message and exit code 1), and, when the korvu program
is built, a plot of its own outputScan.txt.

Run by CTest; KORVU_CLI names the korvu program when it is built."""

import contextlib
import io
import os
import runpy
import subprocess
import tempfile
import types
import unittest

import matplotlib

matplotlib.use("Agg")
import matplotlib.image  # noqa: E402
import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "plot_scan.py")
KORVU = os.environ.get("KORVU_CLI", "")
TOOL_MODULE = types.SimpleNamespace(**runpy.run_path(TOOL))

UNDULATOR = "GAMMA 5831.714527050142\nK 1.5589204391640006\nPERIOD_NUM 92\nPERIOD_LEN 21.6\nHARMONIC 7\n"
BEAM = "SIGMAX 130.0\nSIGMAXP 48.0\nSIGMAY 6.0\nSIGMAYP 5.0\nENERGY_SPREAD 0.00105\nNMC 1000\n"
OBSERVER = ("MESH_SIZE 16\nPIXEL_SIZE 4.0\nZ 33.0\nLAMBDA_OBS -1\nPLANE VER\n"
            "REFERENCE_POINT MID_POINT\nX0 0\nY0 0\n")

# A scan by hand: eta0 = 1 / (1 + h) over the half-width h.
HAND = "SLIT\tpoints\teta0\n" + "".join(f"{h}\t{2 * h + 1}\t{1 / (1 + h):g}\n" for h in range(5))


def plot(workdir, *arguments):
    out, err = io.StringIO(), io.StringIO()
    previous = os.getcwd()
    os.chdir(workdir)
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            code = TOOL_MODULE.main(list(arguments))
    finally:
        os.chdir(previous)
    return code, out.getvalue(), err.getvalue()


class PlotScan(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.dir = self.work.name

    def tearDown(self):
        self.work.cleanup()

    def write(self, name, text, newline="\n"):
        with open(os.path.join(self.dir, name), "w", newline="") as stream:
            stream.write(text.replace("\n", newline))

    def test_table_as_read_and_the_picture(self):
        for newline in ("\n", "\r\n"):
            self.write("scan.txt", HAND, newline)
            names, table = TOOL_MODULE.read_scan(os.path.join(self.dir, "scan.txt"))
            self.assertEqual(names, ["SLIT", "points", "eta0"])
            np.testing.assert_allclose(table[:, 2], 1 / (1 + np.arange(5)), rtol=1e-5)
            for columns, panels in ((None, 2), ("eta0", 1)):
                args = ["scan.txt", "-o", "scan.png"] + (["--columns", columns] if columns else [])
                code, out, err = plot(self.dir, *args)
                self.assertEqual((code, out, err), (0, "wrote scan.png\n", ""))
                image = matplotlib.image.imread(os.path.join(self.dir, "scan.png"))
                self.assertEqual(image.shape[:2], (int(round(100 * (2.6 * panels + 0.6))), 700))

    def test_several_scans_against_the_photon_energy(self):
        # Two harmonics over K: lambda_obs_nm = 1.239841984 / E[keV], so the abscissa
        # photon_energy_kev is h (1 + K^2/2)^-1 keV for these hand-made rows.
        for h in (1, 3):
            rows = "".join(f"{k}\t{1.239841984 / (h / (1 + k * k / 2)):.12g}\t{h * k:g}\n" for k in (0.5, 1.0, 1.5))
            self.write(f"h{h}.txt", "K\tlambda_obs_nm\tcoherent_flux\n" + rows)
        names, table = TOOL_MODULE.read_scan(os.path.join(self.dir, "h3.txt"))
        np.testing.assert_allclose(TOOL_MODULE.abscissa(names, table, "photon_energy_kev"),
                                   3 / (1 + np.array([0.5, 1.0, 1.5]) ** 2 / 2), rtol=1e-12)
        code, out, err = plot(self.dir, "h1.txt", "h3.txt", "-o", "tuning.png", "--x", "photon_energy_kev",
                              "--columns", "coherent_flux", "--labels", "h=1,h=3", "--log")
        self.assertEqual((code, out, err), (0, "wrote tuning.png\n", ""))
        self.assertEqual(matplotlib.image.imread(os.path.join(self.dir, "tuning.png")).shape[:2], (320, 700))
        for args, message in (
                (["--labels", "one"], "1 labels for 2 scan files"),
                (["--x", "Z"], "h1.txt: no column 'Z' to draw against (columns: K lambda_obs_nm coherent_flux)")):
            code, out, err = plot(self.dir, "h1.txt", "h3.txt", "-o", "bad.png", *args)
            self.assertEqual((code, err), (1, f"plot_scan.py: {message}\n"))
            self.assertFalse(os.path.exists(os.path.join(self.dir, "bad.png")))

    def test_refusals(self):
        cases = [
            ("", None, "scan.txt: the file is empty"),
            ("A\tB\n", None, "scan.txt: no rows after the header line"),
            ("A\tA\n1\t2\n", None, "scan.txt: line 1: a column name appears twice"),
            ("A\tB\n1\t2\n3\n", None, "scan.txt: line 3: 1 fields, but the header names 2 columns"),
            ("A\tB\n1\tx\n", None, "scan.txt: line 2, field 2: 'x' is not a number"),
            ("A\tB\n1\t2\n", "C", "scan.txt: no column 'C' (columns: B)"),
            ("A\n1\n", None, "scan.txt: only the swept column, nothing to draw"),
        ]
        for text, columns, message in cases:
            self.write("scan.txt", text)
            args = ["scan.txt"] + (["--columns", columns] if columns else [])
            code, out, err = plot(self.dir, *args)
            self.assertEqual((code, err), (1, f"plot_scan.py: {message}\n"), text)
            self.assertFalse(os.path.exists(os.path.join(self.dir, "scan.png")))

    @unittest.skipUnless(KORVU, "the korvu program is not built")
    def test_the_programs_own_scan(self):
        for name, text in (("__configUndulator.txt", UNDULATOR), ("__configElectronBeam.txt", BEAM),
                           ("__configObserver.txt", OBSERVER)):
            self.write(name, text)
        subprocess.run([KORVU, "scan", "--over", "SLIT", "--of", "modes", "--values", "0,8,16,32", "--seed", "1"],
                       cwd=self.dir, check=True, capture_output=True)
        code, out, err = plot(self.dir, "outputScan.txt", "-o", "scan.png")
        self.assertEqual((code, err), (0, ""))
        # Seven panels: points, transmitted, eta0, eta1, degree_of_coherence, flux, coherent_flux.
        self.assertEqual(matplotlib.image.imread(os.path.join(self.dir, "scan.png")).shape[:2], (1880, 700))


if __name__ == "__main__":
    unittest.main()
