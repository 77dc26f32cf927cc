#!/usr/bin/python3
"""Plot the coherent modes of a KORVU run as a PNG.

    plot_modes.py outputModes.txt outputModeProfiles.txt -o modes.png [--count N]
                  [--plane HOR|VER] [--re-im] [--title T]

outputModes.txt has one line per kept mode k: k, the occupation eta_k and the
cumulative occupation.  outputModeProfiles.txt has one line per mesh point:
its position in um (one column for a HOR or VER line, x and y for a 2D mesh),
then the real and imaginary part of each kept mode.  With K modes in the
first file a profile line has 1 + 2K fields (a line) or 2 + 2K fields (a 2D
mesh of meshSize x meshSize lines, x outer, y inner).  Both LF and CRLF line
ends are read.  A malformed file is refused with a message naming the file
and the line, and exit code 1.

The left panel is the occupation spectrum eta_k on a log scale with the
cumulative occupation; its title gives the coherent fraction eta_0.  The
right panel shows |mode|^2 of the first N modes along the line (or, with
--re-im, their real and imaginary parts); for a 2D mesh one |mode|^2 map per
mode.  N is 3 unless --count says otherwise.
"""

import argparse
import math
import os
import sys

import numpy as np
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib import ticker  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # the tools' shared reader
from result_text import Malformed, parse_number, read_rows  # noqa: E402

PROGRAM = "plot_modes.py"
DEFAULT_COUNT = 3

AXIS_LABEL_1D = {
    "HOR": "horizontal position $x$ (µm)",
    "VER": "vertical position $y$ (µm)",
    None: "position along the line (µm)",
}


def finite_number(text, where):
    value = parse_number(text, where)
    if not math.isfinite(value):
        raise Malformed(f"{where}: '{text}' is not a finite number")
    return value


def plural(count, word):
    return f"{count} {word}" + ("" if count == 1 else "s")


def numbers(path, number, fields):
    where = f"{path}: line {number}"
    return [finite_number(field, f"{where}, field {k}") for k, field in enumerate(fields, start=1)]


def read_modes(path):
    """Returns the occupations eta_0 .. eta_{K-1} and the cumulative occupations."""
    occupations, cumulative = [], []
    total = 0.0
    for number, fields in enumerate(read_rows(path), start=1):
        where = f"{path}: line {number}"
        if len(fields) != 3:
            raise Malformed(f"{where}: {plural(len(fields), 'field')}; a line of a modes file has 3"
                            " (k, occupation, cumulative occupation)")
        k, eta, cum = numbers(path, number, fields)
        if fields[0] != str(number - 1):
            raise Malformed(f"{where}: mode number '{fields[0]}', expected {number - 1}")
        if occupations and eta > occupations[-1]:
            raise Malformed(f"{where}: occupation {fields[1]} is larger than {occupations[-1]:g} on line"
                            f" {number - 1} (the modes come in decreasing order)")
        total += eta
        # The file's numbers have six significant digits.
        if abs(cum - total) > 1e-5 * number * max(abs(cum), abs(total)):
            raise Malformed(f"{where}: cumulative occupation {fields[2]} differs from {total:g}, the sum of"
                            f" the occupations on lines 1 to {number}")
        occupations.append(eta)
        cumulative.append(cum)
    return np.array(occupations), np.array(cumulative)


def read_profiles(path, modes, modes_path):
    """Returns (dimension, positions, profiles): positions is (points, 1 or 2),
    profiles is the complex (modes, points) array."""
    rows = read_rows(path)
    line_fields, mesh_fields = 1 + 2 * modes, 2 + 2 * modes
    first = len(rows[0])
    if first not in (line_fields, mesh_fields):
        raise Malformed(f"{path}: line 1: {plural(first, 'field')}; with the {plural(modes, 'mode')} of"
                        f" {modes_path} a line has {line_fields} (a line of points) or {mesh_fields} (a 2D mesh)")
    for number, fields in enumerate(rows, start=1):
        if len(fields) != first:
            raise Malformed(f"{path}: line {number}: {len(fields)} fields, but line 1 has {first}")
    data = np.array([numbers(path, number, fields) for number, fields in enumerate(rows, start=1)])
    dimension = 1 if first == line_fields else 2
    positions = data[:, :dimension]
    values = data[:, dimension::2] + 1j * data[:, dimension + 1::2]
    if dimension == 1:
        for index in range(1, len(data)):
            if not positions[index, 0] > positions[index - 1, 0]:
                raise Malformed(f"{path}: line {index + 1}: position {positions[index, 0]:g} does not follow"
                                f" {positions[index - 1, 0]:g} on line {index} (the points come in increasing order)")
    else:
        check_mesh(path, positions)
    return dimension, positions, values.T


def check_mesh(path, positions):
    """The 2D line order: x constant over each block of n lines, y running
    through the same values in every block."""
    count = len(positions)
    n = math.isqrt(count)
    if n * n != count:
        raise Malformed(f"{path}: {count} lines do not form a square mesh "
                        "(a 2D file has meshSize x meshSize lines)")
    xs, ys = positions[::n, 0], positions[:n, 1]
    for index in range(count):
        i, j = divmod(index, n)
        if positions[index, 0] != xs[i]:
            raise Malformed(f"{path}: line {index + 1}: x {positions[index, 0]:g} differs from {xs[i]:g}"
                            f" on line {i * n + 1}, the start of its block")
        if positions[index, 1] != ys[j]:
            raise Malformed(f"{path}: line {index + 1}: y {positions[index, 1]:g} differs from {ys[j]:g}"
                            f" on line {j + 1}, the same place in the first block")


def draw_spectrum(axes, occupations, cumulative):
    k = np.arange(len(occupations))
    positive = occupations > 0
    axes.bar(k[positive], occupations[positive], color="tab:blue", width=0.7)
    axes.set_yscale("log")
    if np.any(positive):
        # At least a decade, so that nearly equal occupations look nearly equal.
        top = occupations[positive].max()
        axes.set_ylim(min(occupations[positive].min() / 2, top / 10), top * 1.5)
        # Labels between the powers of ten too, up to two decades.
        axes.yaxis.set_minor_formatter(
            ticker.LogFormatterSciNotation(labelOnlyBase=False, minor_thresholds=(2, 0.5)))
    axes.set_xlabel("mode $k$")
    axes.set_ylabel("occupation $\\eta_k = \\lambda_k / \\mathrm{tr}\\,W$ (bars)", color="tab:blue")
    axes.set_xticks(k if len(k) <= 12 else np.unique(np.linspace(0, len(k) - 1, 11).round().astype(int)))
    axes.grid(alpha=0.3, which="both", axis="y")
    twin = axes.twinx()
    twin.plot(k, cumulative, "o-", color="tab:orange", markersize=4, linewidth=1)
    twin.set_ylim(0, 1.05)
    twin.set_ylabel("cumulative occupation (line)", color="tab:orange")
    axes.set_title(f"coherent fraction $\\eta_0$ = {occupations[0]:.4g}\n"
                   f"{len(occupations)} modes hold {cumulative[-1]:.4g} of the intensity", fontsize="medium")


def plot_line(output, occupations, cumulative, positions, profiles, count, plane, re_im, title):
    figure, (left, right) = plt.subplots(1, 2, figsize=(12, 5), dpi=100,
                                         width_ratios=[1, 1.4])
    draw_spectrum(left, occupations, cumulative)
    x = positions[:, 0]
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for k in range(count):
        colour = colours[k % len(colours)]
        if re_im:
            right.plot(x, profiles[k].real, "-", color=colour, linewidth=1, label=f"Re mode {k}")
            right.plot(x, profiles[k].imag, "--", color=colour, linewidth=1, label=f"Im mode {k}")
        else:
            right.plot(x, np.abs(profiles[k]) ** 2, "-", color=colour, linewidth=1.2,
                       label=f"mode {k} ($\\eta_{{{k}}}$ = {occupations[k]:.3g})")
    right.set_xlabel(AXIS_LABEL_1D[plane])
    right.set_ylabel("real and imaginary part" if re_im else "$|\\mathrm{mode}|^2$ (unit norm)")
    if re_im:
        right.axhline(0, color="grey", linewidth=0.5)
    else:
        right.set_ylim(bottom=0)
    right.grid(alpha=0.3)
    right.legend(fontsize="small", loc="upper right")
    right.set_title(f"the first {plural(count, 'mode')} on the line of {len(x)} points", fontsize="medium")
    if title:
        figure.suptitle(title)
    figure.tight_layout()
    figure.savefig(output)
    plt.close(figure)


def plot_mesh(output, occupations, cumulative, positions, profiles, count, title):
    n = math.isqrt(len(positions))
    xs, ys = positions[::n, 0], positions[:n, 1]
    step_x = xs[1] - xs[0] if n > 1 else 1.0
    step_y = ys[1] - ys[0] if n > 1 else 1.0
    extent = (xs[0] - step_x / 2, xs[-1] + step_x / 2, ys[0] - step_y / 2, ys[-1] + step_y / 2)
    figure, axes = plt.subplots(1, 1 + count, figsize=(5 + 4 * count, 4.5), dpi=100,
                                width_ratios=[1.2] + [1] * count)
    draw_spectrum(axes[0], occupations, cumulative)
    for k in range(count):
        # profiles[k] in line order: index i * n + j belongs to (xs[i], ys[j]).
        intensity = (np.abs(profiles[k]) ** 2).reshape(n, n)
        image = axes[k + 1].imshow(intensity.T, origin="lower", extent=extent, aspect="equal",
                                   cmap="inferno", interpolation="nearest", vmin=0)
        figure.colorbar(image, ax=axes[k + 1], fraction=0.046, pad=0.04)
        axes[k + 1].set_xlabel("$x$ (µm)")
        axes[k + 1].set_ylabel("$y$ (µm)")
        axes[k + 1].set_title(f"$|\\mathrm{{mode}}\\ {k}|^2$, $\\eta_{{{k}}}$ = {occupations[k]:.3g}",
                              fontsize="medium")
    if title:
        figure.suptitle(title)
    figure.tight_layout()
    figure.savefig(output)
    plt.close(figure)


def main(argv):
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[0])
    parser.add_argument("modes", help="outputModes.txt")
    parser.add_argument("profiles", help="outputModeProfiles.txt")
    parser.add_argument("-o", "--output", required=True, help="PNG file to write")
    parser.add_argument("--count", type=int, metavar="N",
                        help=f"number of modes drawn on the right (default {DEFAULT_COUNT}, at most all kept)")
    parser.add_argument("--plane", choices=("HOR", "VER"), help="the PLANE of a line: names its axis")
    parser.add_argument("--re-im", action="store_true",
                        help="draw the real and imaginary parts along a line instead of |mode|^2")
    parser.add_argument("--title", help="a title over the whole figure")
    args = parser.parse_args(argv)
    try:
        if args.count is not None and args.count < 1:
            raise Malformed(f"--count {args.count}: at least one mode is drawn")
        occupations, cumulative = read_modes(args.modes)
        modes = len(occupations)
        dimension, positions, profiles = read_profiles(args.profiles, modes, args.modes)
        if args.count is not None and args.count > modes:
            raise Malformed(f"--count {args.count}: {args.modes} has {plural(modes, 'mode')}")
        count = min(modes, DEFAULT_COUNT) if args.count is None else args.count
        if dimension == 2 and (args.plane is not None or args.re_im):
            option = "--plane" if args.plane is not None else "--re-im"
            raise Malformed(f"{args.profiles}: {option} needs a line; this file is a 2D mesh")
        if dimension == 1:
            plot_line(args.output, occupations, cumulative, positions, profiles, count, args.plane,
                      args.re_im, args.title)
            shape = f"line of {len(positions)} points"
        else:
            plot_mesh(args.output, occupations, cumulative, positions, profiles, count, args.title)
            n = math.isqrt(len(positions))
            shape = f"{n} x {n} mesh"
    except Malformed as error:
        print(f"{PROGRAM}: error: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"{PROGRAM}: error: {args.output}: cannot be written: {error.strerror}", file=sys.stderr)
        return 1
    print(f"{args.output}: {shape}, {plural(modes, 'mode')}, coherent fraction {occupations[0]:.6g},"
          f" cumulative occupation {cumulative[-1]:.6g}; {count} drawn")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
