#!/usr/bin/python3
"""tools/plot_coherence.py: images from real program output and from hand-made
files (LF and CRLF), the Gaussian fit, and the refusal of malformed files.

Run by CTest with KORVU_EXAMPLES_DIR naming the directory of the example programs."""

import contextlib
import importlib.util
import io
import math
import os
import subprocess
import sys
import tempfile
import unittest

import matplotlib

matplotlib.use("Agg")
import matplotlib.image  # noqa: E402
import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "plot_coherence.py")
EXAMPLES = os.environ.get("KORVU_EXAMPLES_DIR", "")
CURVE_SIZE = (500, 800)  # rows, columns of a 1D plot
MAP_SIZE = (600, 700)

UNDULATOR = "GAMMA 5831.714527050142\nK 1.5589204391640006\nPERIOD_NUM 92\nPERIOD_LEN 21.6\nHARMONIC 7\n"
BEAM = "SIGMAX 130.0\nSIGMAXP 48.0\nSIGMAY 6.0\nSIGMAYP 5.0\nENERGY_SPREAD 0.00105\nNMC {nmc}\n"
OBSERVER = ("MESH_SIZE {mesh}\nPIXEL_SIZE {pixel}\nZ 33.0\nLAMBDA_OBS -1\nPLANE {plane}\n"
            "REFERENCE_POINT MID_POINT\nX0 0\nY0 0\n")


_spec = importlib.util.spec_from_file_location("plot_coherence", TOOL)
TOOL_MODULE = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(TOOL_MODULE)


def plot(workdir, name, *options):
    """Runs the tool's main on `name` in `workdir` (in this process: matplotlib
    loads once); returns (exit code, stdout, stderr)."""
    out, err = io.StringIO(), io.StringIO()
    previous = os.getcwd()
    os.chdir(workdir)
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            code = TOOL_MODULE.main([name, *options])
    finally:
        os.chdir(previous)
    return code, out.getvalue(), err.getvalue()


def plot_command(workdir, name, *options):
    """The same through the command line: the script as users run it."""
    done = subprocess.run([TOOL, name, *options], cwd=workdir, capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


def gaussian_1d(sigma, centre=0.0, peak=1.0, mesh=256, pixel=1.0):
    lines = []
    for i in range(mesh):
        d = (i - mesh // 2) * pixel
        lines.append("%g\t%g" % (d, peak * math.exp(-(d - centre) ** 2 / (2 * sigma * sigma))))
    return lines


def gaussian_2d(n=12, pixel=2.0):
    lines = []
    for i in range(n):
        for j in range(n):
            x, y = (i - n // 2) * pixel, (j - n // 2) * pixel
            lines.append("%g\t%g\t%g" % (x, y, math.exp(-x * x / 60 - y * y / 15)))
    return lines


def write(workdir, name, lines, end="\n"):
    with open(os.path.join(workdir, name), "wb") as stream:
        stream.write("".join(line + end for line in lines).encode("ascii"))


class ImageChecks(unittest.TestCase):
    def assertRealImage(self, path, size):
        image = matplotlib.image.imread(path)
        self.assertEqual(image.shape[:2], size)
        rgb = image[:, :, :3]
        self.assertGreater(float(rgb.var()), 0.005, "the image is blank")
        # More than axes and text: a good share of the pixels is not white.
        self.assertGreater(float(np.mean(rgb.min(axis=2) < 0.9)), 0.02)


class RealProgramOutput(ImageChecks):
    """Plots of what KORVU_Example01 (1D) and KORVU_Example03 (2D) write."""

    def run_example(self, program, nmc, mesh, pixel, plane, result):
        workdir = tempfile.mkdtemp(prefix="korvu-plot-")
        for name, text in (("__configUndulator.txt", UNDULATOR),
                           ("__configElectronBeam.txt", BEAM.format(nmc=nmc)),
                           ("__configObserver.txt", OBSERVER.format(mesh=mesh, pixel=pixel, plane=plane))):
            with open(os.path.join(workdir, name), "w") as stream:
                stream.write(text)
        path = os.path.join(EXAMPLES, program)
        if not os.access(path, os.X_OK):
            self.fail(f"{path} is not built; set KORVU_EXAMPLES_DIR")
        done = subprocess.run([path], cwd=workdir, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertTrue(os.path.exists(os.path.join(workdir, result)), f"{program} wrote no {result}")
        return workdir

    def test_curve_of_a_vertical_cut(self):
        workdir = self.run_example("KORVU_Example01", 2000, 64, 1.0, "VER", "outputCoherence1D.txt")
        code, out, err = plot_command(workdir, "outputCoherence1D.txt", "-o", "curve.png",
                              "--coherence-length", "20", "--mode", "VER")
        self.assertEqual((code, err), (0, ""))
        self.assertRegex(out, r"^curve.png: Gaussian fit: rms width [0-9.e+]+ um")
        width = float(out.split("rms width ")[1].split()[0])
        self.assertTrue(1 < width < 1000, out)
        self.assertRealImage(os.path.join(workdir, "curve.png"), CURVE_SIZE)

    def test_map_of_the_2d_separation(self):
        workdir = self.run_example("KORVU_Example03", 1000, 9, 4.0, "2D", "outputCoherence2D.txt")
        code, out, err = plot(workdir, "outputCoherence2D.txt", "-o", "map.png", "--mode", "2D")
        self.assertEqual((code, err, out), (0, "", "map.png: 9 x 9 map\n"))
        self.assertRealImage(os.path.join(workdir, "map.png"), MAP_SIZE)


class HandMadeFiles(ImageChecks):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvu-plot-")

    def test_gaussian_fit_finds_the_width_with_either_line_end(self):
        cases = [  # sigma, centre, peak, line end, pixel
            (17.3, 0.0, 1.0, "\n", 1.0),
            (17.3, 1.5, 0.98, "\r\n", 1.0),
            (4.2, -3.0, 0.7, "\n", 0.25),
            (60.0, 0.0, 1.0, "\r\n", 2.0),
        ]
        for sigma, centre, peak, end, pixel in cases:
            with self.subTest(sigma=sigma, centre=centre, end=repr(end)):
                write(self.dir, "c.txt", gaussian_1d(sigma, centre, peak, pixel=pixel), end)
                code, out, err = plot(self.dir, "c.txt", "-o", "c.png")
                self.assertEqual((code, err), (0, ""))
                words = out.split()
                self.assertEqual(words[:5], ["c.png:", "Gaussian", "fit:", "rms", "width"])
                self.assertAlmostEqual(float(words[5]) / sigma, 1.0, delta=1e-4)
                self.assertAlmostEqual(float(words[8]), centre, delta=1e-3 * sigma)
                self.assertAlmostEqual(float(words[11]), peak, delta=1e-4)
                self.assertRealImage(os.path.join(self.dir, "c.png"), CURVE_SIZE)

    def test_map_from_crlf_lines_and_curve_with_non_finite_values(self):
        write(self.dir, "m.txt", gaussian_2d(), "\r\n")
        self.assertEqual(plot(self.dir, "m.txt", "-o", "m.png", "--mode", "HOR"),
                         (0, "m.png: 12 x 12 map\n", ""))
        self.assertRealImage(os.path.join(self.dir, "m.png"), MAP_SIZE)
        # The program writes a pair of zero intensity as nan (or -nan).
        lines = gaussian_1d(10.0)
        lines[0], lines[-1] = "-128\tnan", "127\t-nan"
        write(self.dir, "c.txt", lines)
        code, out, err = plot(self.dir, "c.txt", "-o", "c.png")
        self.assertEqual((code, err), (0, ""))
        self.assertIn("rms width 10 um", out)

    def test_a_flat_curve_is_drawn_without_a_fit(self):
        write(self.dir, "c.txt", ["%d\t0.5" % d for d in range(-8, 8)])
        self.assertEqual(plot(self.dir, "c.txt", "-o", "c.png"), (0, "c.png: no Gaussian fit\n", ""))
        self.assertTrue(os.path.exists(os.path.join(self.dir, "c.png")))

    def test_malformed_files_are_refused_naming_file_and_line(self):
        grid = gaussian_2d(n=3)
        within = grid[:4] + [grid[5], grid[4]] + grid[6:]
        across = grid[:2] + [grid[3], grid[2]] + grid[4:]
        cases = [  # bytes of the file, message after "f.txt: "
            (b"1\t0.5\n2\tx\n", "line 2, field 2: 'x' is not a number"),
            (b"1\t0.5\r\n2\t0,5\r\n", "line 2, field 2: '0,5' is not a number"),
            (b"1e\t0.5\n", "line 1, field 1: '1e' is not a number"),
            (b"1\t0.5\n2\t0.5\t3\n", "line 2: 3 fields, but line 1 has 2"),
            (b"1\t2\t0.5\n2\t0.5\n", "line 2: 2 fields, but line 1 has 3"),
            (b"0.5\n", "line 1: 1 field; a 1D file has 2, a 2D file 3"),
            (b"1\t2\t3\t0.5\n", "line 1: 4 fields; a 1D file has 2, a 2D file 3"),
            (b"1\t0.5\n\n2\t0.5\n", "line 2: empty line"),
            (b"1\t0.5\r\n\r\n", "line 2: empty line"),
            (b"1\t0.5\n2\t\xb50.5\n", "line 2: not a text line (byte 0xb5)"),
            (b"", "the file is empty"),
            ("".join(line + "\n" for line in grid[:5]).encode(),
             "5 lines do not form a square mesh (a 2D file has meshSize x meshSize lines)"),
            ("".join(line + "\n" for line in within).encode(),
             "line 5: second coordinate 2 differs from 0 on line 2, the same place in the first block"),
            ("".join(line + "\n" for line in across).encode(),
             "line 3: first coordinate 0 differs from -2 on line 1, the start of its block"),
        ]
        for content, message in cases:
            with self.subTest(content=content):
                with open(os.path.join(self.dir, "f.txt"), "wb") as stream:
                    stream.write(content)
                self.assertEqual(plot(self.dir, "f.txt", "-o", "f.png"),
                                 (1, "", f"plot_coherence.py: error: f.txt: {message}\n"))
                self.assertFalse(os.path.exists(os.path.join(self.dir, "f.png")))

    def test_a_curve_with_errors_is_drawn_with_its_band(self):
        # Separation, |mu| and a standard error of 0.05 at every point, as `korvu cut --errors` writes.
        plain = gaussian_1d(12.0, mesh=64)
        write(self.dir, "plain.txt", plain)
        write(self.dir, "e.txt", [line + "\t0.05" for line in plain])
        code, out, err = plot(self.dir, "e.txt", "-o", "e.png", "--mode", "VER", "--coherence-length", "20")
        self.assertEqual((code, err), (0, ""))
        self.assertRegex(out, r"^e.png: Gaussian fit: rms width 12 um, .*; error band: largest standard error 0.05\n$")
        self.assertRealImage(os.path.join(self.dir, "e.png"), CURVE_SIZE)
        plot(self.dir, "plain.txt", "-o", "plain.png", "--mode", "VER", "--coherence-length", "20")
        with_band = matplotlib.image.imread(os.path.join(self.dir, "e.png"))
        without = matplotlib.image.imread(os.path.join(self.dir, "plain.png"))
        # The band tints a strip around the curve: pixels change beside it, not the whole image.
        changed = np.any(np.abs(with_band - without) > 0.05, axis=2).mean()
        self.assertTrue(0.002 < changed < 0.5, changed)
        # A map of three columns stays a map; a negative error is refused; mode 2D is a map's.
        write(self.dir, "m.txt", gaussian_2d(n=4))
        self.assertEqual(plot(self.dir, "m.txt", "-o", "m.png"), (0, "m.png: 4 x 4 map\n", ""))
        for lines, message in (([plain[0] + "\t0.1", plain[1] + "\t-0.1"], "negative standard error -0.1 on line 2"),
                               ([line + "\t0.05" for line in plain], "a 1D file (3 columns) cannot have mode 2D")):
            write(self.dir, "f.txt", lines)
            options = ("--mode", "2D") if "2D" in message else ()
            self.assertEqual(plot(self.dir, "f.txt", "-o", "f.png", *options),
                             (1, "", f"plot_coherence.py: error: f.txt: {message}\n"))
            self.assertFalse(os.path.exists(os.path.join(self.dir, "f.png")))

    def test_the_output_of_korvu_cut_with_errors(self):
        korvu = os.path.join(EXAMPLES, "..", "apps", "korvu", "korvu")
        if not os.access(korvu, os.X_OK):
            self.skipTest("the korvu program is not built beside the examples")
        for name, text in (("__configUndulator.txt", UNDULATOR), ("__configElectronBeam.txt", BEAM.format(nmc=3000)),
                           ("__configObserver.txt", OBSERVER.format(mesh=48, pixel=1.0, plane="VER"))):
            with open(os.path.join(self.dir, name), "w") as stream:
                stream.write(text)
        done = subprocess.run([korvu, "cut", "--errors", "--seed", "5"], cwd=self.dir, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        code, out, err = plot_command(self.dir, "outputCoherence1D.txt", "-o", "cut.png", "--mode", "VER")
        self.assertEqual((code, err), (0, ""))
        self.assertIn("; error band: largest standard error ", out)
        self.assertRealImage(os.path.join(self.dir, "cut.png"), CURVE_SIZE)

    def test_a_missing_file_is_named(self):
        self.assertEqual(plot_command(self.dir, "absent.txt", "-o", "a.png"),
                         (1, "", "plot_coherence.py: error: absent.txt: cannot be read: "
                                 "No such file or directory\n"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
