#!/usr/bin/python3
"""Plot a KORVU scan (outputScan.txt) as a PNG.

    plot_scan.py outputScan.txt -o scan.png [--columns NAME,NAME,...] [--log] [--title T]
    plot_scan.py A.txt B.txt ... -o scan.png [--x NAME] [--labels LA,LB,...] [...]

outputScan.txt (korvu scan) has one header line naming the columns (the
swept key first, then what the computation gives), then one line per point,
tab-separated numbers.  Every column after the first is drawn against the
first, one panel per column (all of them unless --columns names some); --log
puts the values on a logarithmic scale.  Both LF and CRLF line ends are read.
Several scans are drawn over each other (a legend names them by --labels, or
by file); --x draws against another column than the first, or against
photon_energy_kev, the photon energy hc / lambda of the column lambda_obs_nm
(a tuning curve: scans over K of several harmonics against photon energy).
A malformed file or an unknown column is refused with a message naming the
file and the line (or the column), and exit code 1.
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

PROGRAM = "plot_scan.py"
HC_KEV_NM = 1.239841984  # h c in keV nm
PHOTON_ENERGY = "photon_energy_kev"


def read_scan(path):
    """Returns (names, table): the header's names and the (points, columns) array."""
    rows = read_rows(path)
    names = rows[0]
    if len(set(names)) != len(names):
        raise Malformed(f"{path}: line 1: a column name appears twice")
    if len(rows) < 2:
        raise Malformed(f"{path}: no rows after the header line")
    table = []
    for number, fields in enumerate(rows[1:], start=2):
        where = f"{path}: line {number}"
        if len(fields) != len(names):
            raise Malformed(f"{where}: {len(fields)} fields, but the header names {len(names)} columns")
        table.append([parse_number(field, f"{where}, field {k}") for k, field in enumerate(fields, start=1)])
    return names, np.array(table)


def abscissa(names, table, x_name):
    """The values to draw against: a column, or the photon energy of lambda_obs_nm."""
    if x_name == PHOTON_ENERGY and PHOTON_ENERGY not in names:
        return HC_KEV_NM / table[:, names.index("lambda_obs_nm")]
    return table[:, names.index(x_name)]


def plot_scan(names, table, columns, output, log=False, title=None, x_name=None, more=(), labels=None):
    """Draws `columns` of one scan, or with `more` ((names, table), ...) of
    several over each other, against the first column or `x_name`."""
    scans = [(names, table)] + list(more)
    x_name = x_name or names[0]
    count = len(columns)
    figure, axes = plt.subplots(count, 1, figsize=(7, 2.6 * count + 0.6), sharex=True, squeeze=False)
    for axis, name in zip(axes[:, 0], columns):
        everything = []
        for k, (n, t) in enumerate(scans):
            y = t[:, n.index(name)]
            everything.append(y)
            axis.plot(abscissa(n, t, x_name), y, "o-", markersize=3, label=labels[k] if labels else None)
        y = np.concatenate(everything)
        axis.set_ylabel(name)
        if log and np.all(y[np.isfinite(y)] > 0):
            axis.set_yscale("log")
        axis.grid(True, alpha=0.3)
        if labels and len(scans) > 1:
            axis.legend(fontsize="small")
    axes[-1, 0].set_xlabel(x_name)
    points = sum(len(t) for _, t in scans)
    figure.suptitle(title if title else f"scan over {names[0]} ({points} points)")
    figure.tight_layout()
    figure.savefig(output, dpi=100)
    plt.close(figure)


def main(argv=None):
    parser = argparse.ArgumentParser(prog=PROGRAM, description="Plot a KORVU scan (outputScan.txt) as a PNG.")
    parser.add_argument("scan", nargs="+", help="outputScan.txt of korvu scan (several: drawn over each other)")
    parser.add_argument("-o", "--output", default="scan.png", help="the PNG to write (default scan.png)")
    parser.add_argument("--columns", help="comma-separated names of the columns to draw (default: all)")
    parser.add_argument("--log", action="store_true", help="logarithmic value axes")
    parser.add_argument("--title", help="the figure's title")
    parser.add_argument("--x", help=f"the column to draw against (default the first), or {PHOTON_ENERGY}")
    parser.add_argument("--labels", help="comma-separated legend labels, one per scan file (default the files)")
    arguments = parser.parse_args(argv)
    try:
        scans = [read_scan(path) for path in arguments.scan]
        names, table = scans[0]
        columns = arguments.columns.split(",") if arguments.columns else names[1:]
        for path, (n, _) in zip(arguments.scan, scans):
            for name in columns:
                if name not in n[1:]:
                    raise Malformed(f"{path}: no column '{name}' (columns: {' '.join(n[1:])})")
            if arguments.x and arguments.x not in n and not (arguments.x == PHOTON_ENERGY and "lambda_obs_nm" in n):
                raise Malformed(f"{path}: no column '{arguments.x}' to draw against (columns: {' '.join(n)})")
        if not columns:
            raise Malformed(f"{arguments.scan[0]}: only the swept column, nothing to draw")
        labels = arguments.labels.split(",") if arguments.labels else None
        if labels is not None and len(labels) != len(scans):
            raise Malformed(f"{len(labels)} labels for {len(scans)} scan files")
        if labels is None and len(scans) > 1:
            labels = list(arguments.scan)
        plot_scan(names, table, columns, arguments.output, arguments.log, arguments.title, arguments.x, scans[1:],
                  labels)
    except Malformed as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"{PROGRAM}: cannot write {arguments.output}: {error.strerror}", file=sys.stderr)
        return 1
    print(f"wrote {arguments.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
