"""Results in HDF5 files, through h5py: korvu.save(result, path), korvu.load(path).

The layout is described in docs/hdf5.md. In short:

    /                  attributes format ("korvu-result"), format_version (1),
                       kind, method, field, seed (sampled beams only), tolerance
                       (quadrature only); modes: coherent_fraction, trace, solver
    /inputs            attributes: every configuration key, lower case
    /derived           attributes: every derived and reduced parameter
    positions | x, y   um
    mu, cross, intensity1, intensity2      cut, length, map
    value              length: the coherence length, um (scalar)
    errors/mu, errors/intensity1, errors/intensity2   when computed
    modes/eigenvalues, modes/occupations, modes/profiles   modes

Every dataset has the attribute "units".
"""

import numpy as _np

from ._korvu import Error, Inputs
from .results import ARRAYS, KINDS, make_result

FORMAT = "korvu-result"
FORMAT_VERSION = 1

_UNITS = {
    "positions": "um", "x": "um", "y": "um", "value": "um",
    "mu": "1", "cross": "1", "intensity1": "1", "intensity2": "1",
    "eigenvalues": "1", "occupations": "1", "profiles": "1",
}
_DESCRIPTIONS = {
    "positions": "separation (MID_POINT) or offset (OBS_POINT) of the pair along the cut",
    "x": "mesh coordinate of index i",
    "y": "mesh coordinate of index j",
    "mu": "modulus of the spectral degree of coherence",
    "cross": "sum over the macro-particles of E(p1) conj(E(p2))",
    "intensity1": "sum over the macro-particles of |E(p1)|^2",
    "intensity2": "sum over the macro-particles of |E(p2)|^2",
    "value": "transverse coherence length",
    "eigenvalues": "eigenvalues of the cross-spectral density, descending",
    "occupations": "eigenvalue over the trace",
    "profiles": "modes (rows) on the mesh points (columns), unit norm",
}
_MODE_ARRAYS = ("eigenvalues", "occupations", "profiles")
_ERRORS = ("mu", "intensity1", "intensity2")


def _h5py():
    try:
        import h5py
    except ImportError as error:  # pragma: no cover - h5py is a dependency of these two functions only
        raise Error("korvu.save and korvu.load need h5py (Debian: python3-h5py)") from error
    return h5py


def _dataset(group, name, value, units_of=None):
    data = group.create_dataset(name, data=_np.asarray(value))
    data.attrs["units"] = _UNITS[units_of or name]
    if (units_of or name) in _DESCRIPTIONS:
        data.attrs["description"] = _DESCRIPTIONS[units_of or name]
    return data


def save(result, path):
    """Writes a result of korvu (or of korvu.load) to the HDF5 file `path` (replaced)."""
    h5py = _h5py()
    kind = getattr(result, "kind", None)
    if kind not in KINDS:
        raise Error("Invalid result: expected a result of korvu (kind cut, map, length or modes)")
    with h5py.File(path, "w") as f:
        f.attrs["format"] = FORMAT
        f.attrs["format_version"] = FORMAT_VERSION
        f.attrs["kind"] = kind
        f.attrs["method"] = result.method
        f.attrs["field"] = result.field
        if result.seed is not None:
            f.attrs["seed"] = _np.int64(result.seed)
        if getattr(result, "tolerance", None) is not None:
            f.attrs["tolerance"] = float(result.tolerance)
        inputs = f.create_group("inputs", track_order=True)
        for key, value in result.inputs.to_dict().items():
            inputs.attrs[key] = value
        derived = f.create_group("derived", track_order=True)
        for key, value in result.derived.items():
            derived.attrs[key] = value
        for name in ARRAYS[kind]:
            target = f.require_group("modes") if name in _MODE_ARRAYS else f
            _dataset(target, name, getattr(result, name))
        if kind == "length":
            _dataset(f, "value", float(result))
        if kind == "modes":
            f.attrs["coherent_fraction"] = float(result.coherent_fraction)
            f.attrs["trace"] = float(result.trace)
            f.attrs["solver"] = result.solver
        if kind != "modes" and result.errors is not None:
            errors = f.create_group("errors")
            for name in _ERRORS:
                _dataset(errors, name, result.errors[name])


def _python(value):
    """A NumPy scalar of an attribute as the Python number or str it stands for."""
    return value.item() if isinstance(value, _np.generic) else value


def load(path):
    """Reads a file written by korvu.save: a result with the attributes of the one saved."""
    h5py = _h5py()
    with h5py.File(path, "r") as f:
        if _python(f.attrs.get("format")) != FORMAT:
            raise Error(f"Invalid korvu result file {path}")
        version = _python(f.attrs.get("format_version"))
        if version != FORMAT_VERSION:
            raise Error(f"Invalid korvu result file {path} (format_version {version!r})")
        kind = _python(f.attrs["kind"])
        if kind not in KINDS:
            raise Error(f"Invalid korvu result file {path} (kind {kind!r})")
        fields = {
            "kind": kind,
            "method": _python(f.attrs["method"]),
            "field": _python(f.attrs["field"]),
            "seed": int(f.attrs["seed"]) if "seed" in f.attrs else None,
            "inputs": Inputs(**{k: _python(v) for k, v in f["inputs"].attrs.items()}),
            "derived": {k: _python(f["derived"].attrs[k]) for k in f["derived"].attrs},
        }
        for name in ARRAYS[kind]:
            fields[name] = f["modes"][name][()] if name in _MODE_ARRAYS else f[name][()]
        if kind == "modes":
            for name in ("coherent_fraction", "trace", "solver"):
                fields[name] = _python(f.attrs[name])
        else:
            fields["tolerance"] = float(f.attrs["tolerance"]) if "tolerance" in f.attrs else None
            fields["errors"] = ({name: f["errors"][name][()] for name in _ERRORS} if "errors" in f else None)
        if kind == "length":
            fields["value"] = float(f["value"][()])
    return make_result(fields)
