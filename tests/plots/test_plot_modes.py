#!/usr/bin/python3
"""tools/plot_modes.py: images from hand-made mode files of a line and of a 2D
mesh (Hermite-Gaussian profiles, LF and CRLF), the profiles as read, the
refusal of malformed files and options, and, when the korvu program is
built, a plot of its own output.

Run by CTest; KORVU_CLI names the korvu program when it is built."""

import contextlib
import io
import math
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
TOOL = os.path.join(HERE, "..", "..", "tools", "plot_modes.py")
KORVU = os.environ.get("KORVU_CLI", "")
LINE_SIZE = (500, 1200)  # rows, columns of the plot of a line


def mesh_size(count):
    """Rows and columns of the plot of a 2D mesh with `count` maps."""
    return (450, 500 + 400 * count)


UNDULATOR = "GAMMA 5831.714527050142\nK 1.5589204391640006\nPERIOD_NUM 92\nPERIOD_LEN 21.6\nHARMONIC 7\n"
BEAM = "SIGMAX 130.0\nSIGMAXP 48.0\nSIGMAY 6.0\nSIGMAYP 5.0\nENERGY_SPREAD 0.00105\nNMC 1000\n"
OBSERVER = ("MESH_SIZE 16\nPIXEL_SIZE 4.0\nZ 33.0\nLAMBDA_OBS -1\nPLANE VER\n"
            "REFERENCE_POINT MID_POINT\nX0 0\nY0 0\n")

# The tool's functions, loaded once (its main is called in this process).
TOOL_MODULE = types.SimpleNamespace(**runpy.run_path(TOOL))


def plot(workdir, *arguments):
    """Runs the tool's main in `workdir` (in this process: matplotlib loads
    once); returns (exit code, stdout, stderr)."""
    out, err = io.StringIO(), io.StringIO()
    previous = os.getcwd()
    os.chdir(workdir)
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            code = TOOL_MODULE.main(list(arguments))
    finally:
        os.chdir(previous)
    return code, out.getvalue(), err.getvalue()


def plot_command(workdir, *arguments):
    """The same through the command line: the script as users run it."""
    done = subprocess.run([TOOL, *arguments], cwd=workdir, capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


def hermite_gauss(order, u):
    """The physicists' Hermite polynomial H_order(u) times exp(-u^2 / 2)."""
    previous, current = np.zeros_like(u), np.ones_like(u)
    for n in range(order):
        previous, current = current, 2 * u * current - 2 * n * previous
    return current * np.exp(-u * u / 2)


def unit(values):
    return values / math.sqrt(float(np.sum(np.abs(values) ** 2)))


def modes_lines(occupations):
    total, lines = 0.0, []
    for k, eta in enumerate(occupations):
        total += eta
        lines.append("%d\t%g\t%g" % (k, eta, total))
    return lines


def profile_lines(positions, profiles):
    """positions: one tuple per point; profiles: one complex array per mode."""
    lines = []
    for p, place in enumerate(positions):
        fields = ["%g" % c for c in place]
        for mode in profiles:
            fields += ["%g" % mode[p].real, "%g" % mode[p].imag]
        lines.append("\t".join(fields))
    return lines


def line_case(modes=4, points=64, width=6.0):
    """Hermite-Gaussian modes on a line with a quadratic phase; the occupations
    of a Gaussian Schell model with ratio 1/2: eta_k = 2^-(k+1)."""
    x = np.arange(points) - points // 2.0
    phase = np.exp(0.02j * x * x)
    profiles = [unit(hermite_gauss(k, x / width) * phase) for k in range(modes)]
    return [2.0 ** -(k + 1) for k in range(modes)], [(v,) for v in x], profiles


def mesh_case(n=12, pixel=2.0):
    """Modes 00, 10 and 01 of a beam twice as wide in x as in y, x outer."""
    axis = (np.arange(n) - n // 2) * pixel
    x, y = np.repeat(axis, n), np.tile(axis, n)
    profiles = [unit(hermite_gauss(a, x / 6.0) * hermite_gauss(b, y / 3.0)) for a, b in ((0, 0), (1, 0), (0, 1))]
    return [0.6, 0.2, 0.1], list(zip(x, y)), profiles


def write(workdir, name, lines, end="\n"):
    with open(os.path.join(workdir, name), "wb") as stream:
        stream.write("".join(line + end for line in lines).encode("ascii"))


class ImageChecks(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvu-modes-plot-")

    def assertRealImage(self, path, size):
        image = matplotlib.image.imread(path)
        self.assertEqual(image.shape[:2], size)
        rgb = image[:, :, :3]
        self.assertGreater(float(rgb.var()), 0.005, "the image is blank")
        # More than axes and text: a good share of the pixels is not white.
        self.assertGreater(float(np.mean(rgb.min(axis=2) < 0.9)), 0.02)


class HandMadeFiles(ImageChecks):
    def test_line_and_mesh_plots(self):
        line, mesh = line_case(), mesh_case()
        cases = [  # case, line end, options, report after "m.png: ", image size
            (line, "\n", [], "line of 64 points, 4 modes, coherent fraction 0.5, "
                             "cumulative occupation 0.9375; 3 drawn", LINE_SIZE),
            (line, "\r\n", ["--count", "4", "--re-im", "--plane", "VER"],
             "line of 64 points, 4 modes, coherent fraction 0.5, cumulative occupation 0.9375; 4 drawn", LINE_SIZE),
            (line, "\n", ["--count", "1", "--plane", "HOR", "--title", "one mode"],
             "line of 64 points, 4 modes, coherent fraction 0.5, cumulative occupation 0.9375; 1 drawn", LINE_SIZE),
            (mesh, "\r\n", [], "12 x 12 mesh, 3 modes, coherent fraction 0.6, "
                               "cumulative occupation 0.9; 3 drawn", mesh_size(3)),
            (mesh, "\n", ["--count", "2"], "12 x 12 mesh, 3 modes, coherent fraction 0.6, "
                                           "cumulative occupation 0.9; 2 drawn", mesh_size(2)),
        ]
        for (occupations, positions, profiles), end, options, report, size in cases:
            with self.subTest(report=report, end=repr(end), options=options):
                write(self.dir, "m.txt", modes_lines(occupations), end)
                write(self.dir, "p.txt", profile_lines(positions, profiles), end)
                self.assertEqual(plot(self.dir, "m.txt", "p.txt", "-o", "m.png", *options),
                                 (0, f"m.png: {report}\n", ""))
                self.assertRealImage(os.path.join(self.dir, "m.png"), size)

    def test_profiles_are_read_as_written(self):
        for occupations, positions, profiles in (line_case(), mesh_case()):
            with self.subTest(dimension=len(positions[0])):
                write(self.dir, "p.txt", profile_lines(positions, profiles))
                dimension, places, values = TOOL_MODULE.read_profiles(os.path.join(self.dir, "p.txt"),
                                                                      len(occupations), "m.txt")
                self.assertEqual(dimension, len(positions[0]))
                np.testing.assert_allclose(places, np.array(positions), rtol=1e-6)
                np.testing.assert_allclose(values, np.array(profiles), rtol=0, atol=1e-6)

    def test_malformed_files_and_options_are_refused(self):
        two = b"0\t0.5\t0.5\n1\t0.25\t0.75\n"     # two modes
        line = b"-1\t0.6\t0\t0.8\t0\n0\t0.8\t0\t-0.6\t0\n"  # a line of two points
        grid = ["%d\t%d\t1\t0\t0\t1" % (i, j) for i in (0, 1) for j in (0, 1)]  # a 2 x 2 mesh
        swap_y = grid[:2] + [grid[3], grid[2]]
        swap_x = [grid[0], grid[2], grid[1], grid[3]]

        def text(lines):
            return "".join(s + "\n" for s in lines).encode()

        cases = [  # modes file, profiles file, options, message after "plot_modes.py: error: "
            (b"0\t0.5\n", line, [],
             "m.txt: line 1: 2 fields; a line of a modes file has 3 (k, occupation, cumulative occupation)"),
            (b"0\t0.5\t0.5\n1\tx\t0.75\n", line, [], "m.txt: line 2, field 2: 'x' is not a number"),
            (b"0\tnan\tnan\n", line, [], "m.txt: line 1, field 2: 'nan' is not a finite number"),
            (b"0\t0.5\t0.5\n2\t0.25\t0.75\n", line, [], "m.txt: line 2: mode number '2', expected 1"),
            (b"0.0\t0.5\t0.5\n", line, [], "m.txt: line 1: mode number '0.0', expected 0"),
            (b"0\t0.25\t0.25\r\n1\t0.5\t0.75\r\n", line, [],
             "m.txt: line 2: occupation 0.5 is larger than 0.25 on line 1 (the modes come in decreasing order)"),
            (b"0\t0.5\t0.5\n1\t0.25\t0.25\n", line, [],
             "m.txt: line 2: cumulative occupation 0.25 differs from 0.75, the sum of the occupations on lines 1 to 2"),
            (b"", line, [], "m.txt: the file is empty"),
            (b"0\t0.5\t0.5\r\n\r\n", line, [], "m.txt: line 2: empty line"),
            (b"0\t0.5\t0.5\n1\t\xb50.25\t0.75\n", line, [], "m.txt: line 2: not a text line (byte 0xb5)"),
            (two, b"0\t1\t0\t0\n", [],
             "p.txt: line 1: 4 fields; with the 2 modes of m.txt a line has 5 (a line of points) or 6 (a 2D mesh)"),
            (b"0\t1\t1\n", b"0\t1\t0\t0\t0\n", [],
             "p.txt: line 1: 5 fields; with the 1 mode of m.txt a line has 3 (a line of points) or 4 (a 2D mesh)"),
            (two, line + b"1\t0\t0\t0\t0\t0\n", [], "p.txt: line 3: 6 fields, but line 1 has 5"),
            (two, b"-1\t0.6\t0\t0.8\t0\n-1\t0.8\t0\t-0.6\t0\n", [],
             "p.txt: line 2: position -1 does not follow -1 on line 1 (the points come in increasing order)"),
            (two, b"0\t1,5\t0\t0\t0\n", [], "p.txt: line 1, field 2: '1,5' is not a number"),
            (two, b"0\t1\t0\tinf\t0\n", [], "p.txt: line 1, field 4: 'inf' is not a finite number"),
            (two, text(grid[:3]), [],
             "p.txt: 3 lines do not form a square mesh (a 2D file has meshSize x meshSize lines)"),
            (two, text(swap_y), [], "p.txt: line 3: y 1 differs from 0 on line 1, the same place in the first block"),
            (two, text(swap_x), [], "p.txt: line 2: x 1 differs from 0 on line 1, the start of its block"),
            (two, text(grid), ["--re-im"], "p.txt: --re-im needs a line; this file is a 2D mesh"),
            (two, text(grid), ["--plane", "HOR"], "p.txt: --plane needs a line; this file is a 2D mesh"),
            (two, line, ["--count", "3"], "--count 3: m.txt has 2 modes"),
            (two, line, ["--count", "0"], "--count 0: at least one mode is drawn"),
        ]
        for modes, profiles, options, message in cases:
            with self.subTest(modes=modes, profiles=profiles, options=options):
                for name, content in (("m.txt", modes), ("p.txt", profiles)):
                    with open(os.path.join(self.dir, name), "wb") as stream:
                        stream.write(content)
                self.assertEqual(plot(self.dir, "m.txt", "p.txt", "-o", "f.png", *options),
                                 (1, "", f"plot_modes.py: error: {message}\n"))
                self.assertFalse(os.path.exists(os.path.join(self.dir, "f.png")))

    def test_a_missing_file_is_named(self):
        write(self.dir, "m.txt", modes_lines([1.0]))
        self.assertEqual(plot_command(self.dir, "m.txt", "absent.txt", "-o", "a.png"),
                         (1, "", "plot_modes.py: error: absent.txt: cannot be read: No such file or directory\n"))


@unittest.skipUnless(os.access(KORVU, os.X_OK), "the korvu program is not built")
class RealProgramOutput(ImageChecks):
    """Plots of what `korvu modes` writes for a line and a 2D mesh."""

    def test_korvu_modes_output(self):
        cases = [  # --set overrides, modes kept, report's shape, image size
            (["PLANE=VER"], 6, "line of 16 points", LINE_SIZE),
            (["PLANE=2D", "MESH_SIZE=6", "PIXEL_SIZE=20"], 4, "6 x 6 mesh", mesh_size(3)),
        ]
        for settings, modes, shape, size in cases:
            with self.subTest(settings=settings):
                for name, content in (("__configUndulator.txt", UNDULATOR), ("__configElectronBeam.txt", BEAM),
                                      ("__configObserver.txt", OBSERVER)):
                    with open(os.path.join(self.dir, name), "w") as stream:
                        stream.write(content)
                command = [KORVU, "modes", "--seed", "1700000000", "--modes", str(modes)]
                for setting in settings:
                    command += ["--set", setting]
                done = subprocess.run(command, cwd=self.dir, capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                # The coherent fraction korvu prints is the one the plot reports.
                fraction = done.stdout.split("coherent fraction: ")[1].split()[0]
                code, out, err = plot_command(self.dir, "outputModes.txt", "outputModeProfiles.txt", "-o", "k.png")
                self.assertEqual((code, err), (0, ""))
                self.assertTrue(out.startswith(f"k.png: {shape}, {modes} modes, coherent fraction {fraction}, "),
                                out)
                self.assertRealImage(os.path.join(self.dir, "k.png"), size)


if __name__ == "__main__":
    unittest.main(verbosity=2)
