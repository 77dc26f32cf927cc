"""korvu.scan: one computation over the values of an input, as `korvu scan`."""

import numpy as np

from . import _korvu
from .results import make_result


class ScanResult:
    """The table of a scan: `names` (the swept key, then the columns), `table`
    (an (points, columns) NumPy array, one row per value, as the lines of
    outputScan.txt), `results` (each point's korvu.Result; empty for a slit
    scan, whose rows all come from one computation), `warnings` (those of the
    points' runs, the modes' mesh and solver, once per text with the points
    that gave it: "scan point 2 of 3 (Z = 30): ..."; also given as
    UserWarning). column(name) is one column of the table."""

    def __init__(self, names, table, results, warnings=()):
        self.names = list(names)
        self.table = np.asarray(table)
        self.results = results
        self.warnings = list(warnings)

    def column(self, name):
        if name not in self.names:
            raise KeyError(name)
        return self.table[:, self.names.index(name)]

    def __len__(self):
        return self.table.shape[0]

    def __repr__(self):
        return "korvu.ScanResult(names=%r, points=%d)" % (self.names, len(self))


def scan(inputs, over, values, of="cut", follow_resonance=False, progress=None, **options):
    """The computation `of` ("cut", "map", "length" or "modes") at every value of
    `over`: a key of the inputs ("Z", "K", "HARMONIC", ...) or "SLIT" (the
    half-widths in um of a centred aperture within the mode mesh, of="modes":
    all from one cross-spectral density of the whole mesh). options: those of
    korvu.RunRequest (method, field, seed, tolerance, modes); the beam is
    sampled at every point (from `seed`, or the clock); of="modes" also takes
    mesh ("auto": chosen at every point; not over "SLIT" nor a key of
    the mesh), projected, solver, residual_tolerance. follow_resonance:
    over K, the photon energy follows the harmonic's resonance (else it stays
    that of `inputs`). Returns a korvu.ScanResult.
    """
    if "beam" in options:
        raise _korvu.Error("Invalid beam: a scan samples the beam of every point (beam=None, with a seed or from "
                           "the clock)")
    request = _korvu.RunRequest(inputs, kind=of, **options)
    names, rows, dicts, warnings = _korvu.scan(request, over, values, follow_resonance, progress)
    return ScanResult(names, rows, [make_result(d) for d in dicts], warnings)
