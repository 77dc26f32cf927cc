#!/usr/bin/python3
"""Plot a KORVU scan (outputScan.txt) as a PNG.

    plot_scan.py outputScan.txt -o scan.png [--columns NAME,NAME,...] [--log] [--title T]

outputScan.txt (korvu scan) has one header line naming the columns (the
swept key first, then what the computation gives), then one line per point,
tab-separated numbers.  Every column after the first is drawn against the
first, one panel per column (all of them unless --columns names some); --log
puts the values on a logarithmic scale.  Both LF and CRLF line ends are read.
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


def plot_scan(names, table, columns, output, log=False, title=None):
    count = len(columns)
    figure, axes = plt.subplots(count, 1, figsize=(7, 2.6 * count + 0.6), sharex=True, squeeze=False)
    x = table[:, 0]
    for axis, name in zip(axes[:, 0], columns):
        y = table[:, names.index(name)]
        axis.plot(x, y, "o-", markersize=3)
        axis.set_ylabel(name)
        if log and np.all(y[np.isfinite(y)] > 0):
            axis.set_yscale("log")
        axis.grid(True, alpha=0.3)
    axes[-1, 0].set_xlabel(names[0])
    figure.suptitle(title if title else f"scan over {names[0]} ({len(x)} points)")
    figure.tight_layout()
    figure.savefig(output, dpi=100)
    plt.close(figure)


def main(argv=None):
    parser = argparse.ArgumentParser(prog=PROGRAM, description="Plot a KORVU scan (outputScan.txt) as a PNG.")
    parser.add_argument("scan", help="outputScan.txt of korvu scan")
    parser.add_argument("-o", "--output", default="scan.png", help="the PNG to write (default scan.png)")
    parser.add_argument("--columns", help="comma-separated names of the columns to draw (default: all)")
    parser.add_argument("--log", action="store_true", help="logarithmic value axes")
    parser.add_argument("--title", help="the figure's title")
    arguments = parser.parse_args(argv)
    try:
        names, table = read_scan(arguments.scan)
        columns = arguments.columns.split(",") if arguments.columns else names[1:]
        for name in columns:
            if name not in names[1:]:
                raise Malformed(f"{arguments.scan}: no column '{name}' (columns: {' '.join(names[1:])})")
        if not columns:
            raise Malformed(f"{arguments.scan}: only the swept column, nothing to draw")
        plot_scan(names, table, columns, arguments.output, arguments.log, arguments.title)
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
