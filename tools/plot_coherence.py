#!/usr/bin/python3
"""Plot a KORVU coherence result file as a PNG.

    plot_coherence.py outputCoherence1D.txt -o curve.png [--coherence-length L]
    plot_coherence.py outputCoherence2D.txt -o map.png [--mode HOR|VER|2D]

The kind of file is told by its number of columns: two (separation in um,
|mu|) is a 1D curve, three (first and second coordinate in um, |mu|) is a 2D
map of meshSize x meshSize lines, or a curve with its standard errors
(separation, |mu|, error: `korvu cut --errors`) when the first column
increases from line to line, as a cut's separations do and a map's first
coordinate, constant over a block of lines, does not. The errors are drawn
as a band of |mu| +- one standard error.  Both LF and CRLF line ends are
read.  The tool reads nothing but the file; a malformed file is refused with a message
naming the file and the line, and exit code 1.

On the curve the rms width sigma of a fitted Gaussian
A exp(-(d - d0)^2 / (2 sigma^2)) is marked at d0 +- sigma, and a given
coherence length L (the integral of |mu|^2 over the separation) at +-L/2.
"""

import argparse
import math
import os
import sys

import numpy as np
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # the tools' shared reader
from result_text import Malformed, parse_number, read_rows  # noqa: E402

PROGRAM = "plot_coherence.py"

AXIS_LABELS_2D = {
    "2D": ("horizontal separation $\\Delta x$ (µm)", "vertical separation $\\Delta y$ (µm)"),
    "HOR": ("horizontal position of point 1 (µm)", "horizontal position of point 2 (µm)"),
    "VER": ("vertical position of point 1 (µm)", "vertical position of point 2 (µm)"),
    None: ("first coordinate (µm)", "second coordinate (µm)"),
}
AXIS_LABEL_1D = {
    "HOR": "horizontal separation (µm)",
    "VER": "vertical separation (µm)",
    None: "separation (µm)",
}


def read_columns(path):
    """Returns the file's numbers as a (lines, columns) array; columns is 2 or 3."""
    rows = []
    columns = None
    for number, fields in enumerate(read_rows(path), start=1):
        where = f"{path}: line {number}"
        if columns is None:
            if len(fields) not in (2, 3):
                found = f"{len(fields)} field" + ("" if len(fields) == 1 else "s")
                raise Malformed(f"{where}: {found}; a 1D file has 2, a 2D file 3")
            columns = len(fields)
        elif len(fields) != columns:
            raise Malformed(f"{where}: {len(fields)} fields, but line 1 has {columns}")
        rows.append([parse_number(field, f"{where}, field {k}")
                     for k, field in enumerate(fields, start=1)])
    return np.array(rows, dtype=float)


def as_mesh(path, data):
    """Checks the 2D line order (first coordinate outer, second inner) and
    returns the two axes and the n x n values, values[i, j]."""
    count = len(data)
    n = math.isqrt(count)
    if n * n != count:
        raise Malformed(f"{path}: {count} lines do not form a square mesh "
                        "(a 2D file has meshSize x meshSize lines)")
    first = data[:n * n:n, 0]
    second = data[:n, 1]
    for index in range(count):
        i, j = divmod(index, n)
        if data[index, 0] != first[i]:
            raise Malformed(f"{path}: line {index + 1}: first coordinate {data[index, 0]:g}"
                            f" differs from {first[i]:g} on line {i * n + 1}, the start of its block")
        if data[index, 1] != second[j]:
            raise Malformed(f"{path}: line {index + 1}: second coordinate {data[index, 1]:g}"
                            f" differs from {second[j]:g} on line {j + 1}, the same place in the first block")
    return first, second, data[:, 2].reshape(n, n)


def fit_gaussian(d, mu):
    """Least-squares fit of A exp(-(d - d0)^2 / (2 s^2)) to the finite points.

    Starts from a weighted parabola through log(mu) of the points above a
    tenth of the peak and refines all points by Gauss-Newton steps. Returns
    (A, d0, s) or None when there is no peak to fit."""
    keep = np.isfinite(d) & np.isfinite(mu)
    d, mu = d[keep], mu[keep]
    if len(d) < 3 or not np.any(mu > 0):
        return None
    top = mu > 0.1 * mu.max()
    if np.count_nonzero(top) < 3:
        return None
    c2, c1, c0 = np.polyfit(d[top], np.log(mu[top]), 2, w=mu[top])
    if not c2 < 0:
        return None
    params = np.array([math.exp(c0 - c1 * c1 / (4 * c2)), -c1 / (2 * c2), math.sqrt(-1 / (2 * c2))])
    for _ in range(50):
        a, d0, s = params
        shape = np.exp(-(d - d0) ** 2 / (2 * s * s))
        jacobian = np.column_stack([shape, a * shape * (d - d0) / (s * s),
                                    a * shape * (d - d0) ** 2 / (s ** 3)])
        step, *_ = np.linalg.lstsq(jacobian, mu - a * shape, rcond=None)
        params = params + step
        if not np.all(np.isfinite(params)) or params[2] == 0:
            return None
        if np.all(np.abs(step) <= 1e-12 * (np.abs(params) + 1e-300)):
            break
    a, d0, s = params
    return a, d0, abs(s)


def is_curve_with_errors(data):
    """Three columns whose first increases on every line: a cut with errors."""
    return data.shape[1] == 3 and len(data) > 1 and bool(np.all(np.diff(data[:, 0]) > 0))


def plot_curve(data, output, mode, coherence_length, title):
    d, mu = data[:, 0], data[:, 1]
    fit = fit_gaussian(d, mu)
    figure, axes = plt.subplots(figsize=(8, 5), dpi=100)
    report = []
    if data.shape[1] == 3:
        error = data[:, 2]
        if np.any(error < 0):
            raise Malformed(f"negative standard error {error[error < 0][0]:g} on line "
                            f"{int(np.argmax(error < 0)) + 1}")
        axes.fill_between(d, mu - error, mu + error, color="tab:blue", alpha=0.25, linewidth=0,
                          label="$\\pm$1 standard error")
        report.append(f"error band: largest standard error {np.nanmax(error, initial=0):.6g}")
    axes.plot(d, mu, ".-", color="tab:blue", markersize=3, linewidth=1, label="$|\\mu|$")
    if fit is None:
        axes.plot([], [], " ", label="no Gaussian fit (no peak)")
        report.insert(0, "no Gaussian fit")
    else:
        a, d0, s = fit
        grid = np.linspace(d.min(), d.max(), 1000)
        axes.plot(grid, a * np.exp(-(grid - d0) ** 2 / (2 * s * s)), color="tab:orange",
                  linewidth=1, label=f"Gaussian fit, rms width $\\sigma$ = {s:.4g} µm")
        for edge in (d0 - s, d0 + s):
            axes.axvline(edge, color="tab:orange", linestyle="--", linewidth=1)
        report.insert(0, f"Gaussian fit: rms width {s:.6g} um, centre {d0:.6g} um, peak {a:.6g}")
    if coherence_length is not None:
        for edge in (-coherence_length / 2, coherence_length / 2):
            axes.axvline(edge, color="tab:green", linestyle=":", linewidth=1.5)
        axes.plot([], [], color="tab:green", linestyle=":",
                  label=f"coherence length L = {coherence_length:.4g} µm (at $\\pm$L/2)")
    axes.set_xlabel(AXIS_LABEL_1D[mode])
    axes.set_ylabel("modulus of the spectral degree of coherence $|\\mu|$")
    axes.set_ylim(bottom=0)
    axes.grid(alpha=0.3)
    axes.legend(loc="lower center", fontsize="small")
    axes.set_title(title or ("Transverse coherence" + (f" ({mode})" if mode else "")))
    figure.tight_layout()
    figure.savefig(output)
    plt.close(figure)
    return report


def plot_map(path, data, output, mode, title):
    first, second, values = as_mesh(path, data)
    n = len(first)
    step1 = first[1] - first[0] if n > 1 else 1.0
    step2 = second[1] - second[0] if n > 1 else 1.0
    extent = (first[0] - step1 / 2, first[-1] + step1 / 2, second[0] - step2 / 2, second[-1] + step2 / 2)
    figure, axes = plt.subplots(figsize=(7, 6), dpi=100)
    # values[i, j] belongs to (first[i], second[j]): the first coordinate runs along x.
    image = axes.imshow(np.ma.masked_invalid(values.T), origin="lower", extent=extent,
                        aspect="auto", cmap="viridis", interpolation="nearest",
                        vmin=0, vmax=max(1.0, float(np.nanmax(values, initial=0))))
    bar = figure.colorbar(image, ax=axes)
    bar.set_label("$|\\mu|$")
    xlabel, ylabel = AXIS_LABELS_2D[mode]
    axes.set_xlabel(xlabel)
    axes.set_ylabel(ylabel)
    axes.set_title(title or ("Spectral degree of coherence" + (f", mode {mode}" if mode else "")))
    figure.tight_layout()
    figure.savefig(output)
    plt.close(figure)
    return [f"{n} x {n} map"]


def main(argv):
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[0])
    parser.add_argument("input", help="outputCoherence1D.txt or outputCoherence2D.txt")
    parser.add_argument("-o", "--output", required=True, help="PNG file to write")
    parser.add_argument("--mode", choices=("HOR", "VER", "2D"),
                        help="the PLANE of the run: names the axes, and shown in the title of a map")
    parser.add_argument("--coherence-length", type=float, metavar="L",
                        help="transverse coherence length in um, marked on a 1D curve")
    parser.add_argument("--title", help="replaces the default title")
    args = parser.parse_args(argv)
    try:
        data = read_columns(args.input)
        if data.shape[1] == 2 or is_curve_with_errors(data):
            if args.mode == "2D":
                raise Malformed(f"{args.input}: a 1D file ({data.shape[1]} columns) cannot have mode 2D")
            try:
                report = plot_curve(data, args.output, args.mode, args.coherence_length, args.title)
            except Malformed as error:
                raise Malformed(f"{args.input}: {error}") from None
        else:
            if args.coherence_length is not None:
                raise Malformed(f"{args.input}: --coherence-length needs a 1D file; this one has 3 columns")
            report = plot_map(args.input, data, args.output, args.mode, args.title)
    except Malformed as error:
        print(f"{PROGRAM}: error: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"{PROGRAM}: error: {args.output}: cannot be written: {error.strerror}", file=sys.stderr)
        return 1
    print(f"{args.output}: " + "; ".join(report))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
