"""KORVU: transverse coherence of partially coherent undulator radiation.

A thin layer over the C++ core (the extension korvu._korvu), computing exactly
as the korvu program does: the same inputs and the same particles give the
same bits. The guide is docs/python.md; the HDF5 layout is docs/hdf5.md.

    import korvu
    inputs = korvu.Inputs(nmc=100000, mesh_size=128)
    cut = korvu.coherence_cut(inputs, beam=korvu.sample_beam(inputs, seed=1700000000))
    cut.positions, cut.mu            # um, |mu|
    korvu.save(cut, "cut.h5")

    beam = korvu.sample_beam(inputs, seed=1700000000)  # one beam, several runs
    for kind in ("cut", "map"):
        result = korvu.run(korvu.RunRequest(inputs, kind=kind, beam=beam))
        result.mu, result.errors, result.seed, result.particles

Every failure raises korvu.Error (a ValueError) with the core's message.
"""

from . import _korvu
from ._korvu import Beam, Error, Inputs, RunRequest, RunResult, read_beam, read_config, run, sample_beam
from .hdf5 import load, save
from .results import LengthResult, Result, make_result as _make_result
from .scans import ScanResult, scan

__version__ = _korvu.__version__

__all__ = [
    "Beam", "Error", "Inputs", "LengthResult", "Result", "RunRequest", "RunResult",
    "coherence_cut", "coherence_length", "coherence_map", "load", "modes",
    "read_beam", "read_config", "run", "sample_beam", "save", "scan", "ScanResult",
]


def _inputs_from_dict(values):
    """Inputs from the values of Inputs.to_dict(): how a pickled Inputs is made again."""
    return Inputs(**values)


def _run(kind, inputs, beam, method, errors, tolerance, progress, field):
    request = RunRequest(inputs, kind=kind, method=method, field=field, beam=beam, errors=errors,
                         tolerance=tolerance)
    return _make_result(run(request, progress).as_dict())


def coherence_cut(inputs, beam=None, method="mc", errors=False, tolerance=1e-6, progress=None, field="sinc"):
    """|mu| along the cut of `inputs` (plane "HOR" or "VER"), as `korvu cut`.

    beam: None (sampled from the clock; the result's seed says which second),
    a korvu.Beam, or an (n, 5) NumPy array in the file units (m, rad, m, rad,
    relative). method: "mc" (Monte Carlo over the beam) or "quadrature" (the
    exact average over the Gaussian beam of the inputs, refined until it
    changes by less than `tolerance`; no beam). errors: also the jackknife
    standard errors (Monte Carlo only). progress: None or a callable
    progress(done, total); returning False stops (korvu.Error("Interrupted")).
    field: the far field of one macro-particle, "sinc" (as the examples) or
    "planar" (times the harmonic's angular amplitude in a planar undulator;
    not with the quadrature). Returns a korvu.Result of kind "cut".
    """
    return _run("cut", inputs, beam, method, errors, tolerance, progress, field)


def coherence_map(inputs, beam=None, method="mc", errors=False, tolerance=1e-6, progress=None, field="sinc"):
    """|mu| of the mesh_size x mesh_size pairs of `inputs` (any plane), as `korvu map`.

    Plane "2D": mesh_x x mesh_y pairs of pixel_x x pixel_y (each 0: mesh_size,
    pixel_size). The arguments are those of coherence_cut. Returns a
    korvu.Result of kind "map" whose arrays are (n, m): [i, j] is pair (i, j),
    at x[i], y[j].
    """
    return _run("map", inputs, beam, method, errors, tolerance, progress, field)


def coherence_length(inputs, beam=None, method="mc", tolerance=1e-6, progress=None, field="sinc"):
    """The transverse coherence length (um) of the cut, as `korvu length`.

    Returns a korvu.LengthResult: a float (the length) that also carries the
    cut it was formed from (positions, mu, ...) and the fields of every result.
    """
    return _run("length", inputs, beam, method, False, tolerance, progress, field)


def modes(inputs, beam=None, count=10, progress=None, field="sinc", method="mc", tolerance=1e-6, projected=False,
          mesh="inputs", solver="automatic", residual_tolerance=1e-6):
    """The `count` leading coherent modes of the mesh of `inputs`, as `korvu modes`.

    The mesh is centred on (x0, y0): a line for plane "HOR" (mesh_x points of
    pixel_x) or "VER" (mesh_y of pixel_y), the grid mesh_x x mesh_y for "2D"
    (0: mesh_size, pixel_size); mesh="auto" chooses one that holds the beam
    (+-4 rms of its intensity, 4 pixels per rms coherence width), refined
    until eta0 changes by less than `tolerance`. Returns a korvu.Result of
    kind "modes" (occupations, eigenvalues, profiles, x, y,
    coherent_fraction, measures with intensity_on_mesh_x, ..., warnings).
    field as for coherence_cut. method: "mc" (the density of a beam) or "quadrature" (the
    noise-free density of the Gaussian beam of `inputs`, per macro-particle,
    refined to `tolerance`; no beam); projected=True on a line: the modes of
    the density projected over the other axis (by quadrature its integral, by
    Monte Carlo the sum of the fields over the other axis of mesh_x, pixel_x,
    mesh_y, pixel_y; measures["projected_over_y"] True).
    count="auto": the fewest modes holding 99 % of the intensity on the mesh
    (at most 2000). solver: "automatic" (dense up to 1024 points, randomized
    beyond), "dense", "randomized" or "krylov-schur"; it stops when every kept
    mode's residual ||W psi - lambda psi|| is at most residual_tolerance
    lambda_0 (the result's residuals, solver_iterations).
    """
    request = RunRequest(inputs, kind="modes", method=method, field=field, beam=beam, modes=count,
                         tolerance=tolerance, projected=projected, mesh=mesh, solver=solver,
                         residual_tolerance=residual_tolerance)
    return _make_result(run(request, progress).as_dict())
