"""Results in HDF5 files, through h5py: korvu.save(result, path), korvu.load(path).

The layout is described in docs/hdf5.md. In short:

    /                  attributes format ("korvu-result"), format_version (1),
                       kind, method, field, seed (sampled beams only), tolerance
                       (quadrature only); modes: coherent_fraction, trace, solver;
                       intensity_unit, on_axis_flux_density, flux_density_centre,
                       flux (map, modes), coherent_flux (modes)
    /inputs            attributes: every configuration key, lower case
    /derived           attributes: every derived and reduced parameter
    positions | x, y   um
    mu, cross, intensity1, intensity2      cut, length, map
    value              length: the coherence length, um (scalar)
    errors/mu, errors/intensity1, errors/intensity2   when computed
    modes/eigenvalues, modes/occupations, modes/profiles   modes
    /measures          map and modes: attributes, the global measures (docs/modes.md)
                       and for the modes what the mesh holds of the beam
    warnings           attribute of /, the run's warnings (a list of text), when it had any

Every dataset has the attribute "units".
"""

import io as _io
import os as _os
import stat as _stat

import numpy as _np

from ._korvu import Error, Inputs
from .results import ARRAYS, KINDS, make_result

FORMAT = "korvu-result"
# The absolute numbers of a result (attributes of /, where the result has them).
_FLUX = ("intensity_unit", "on_axis_flux_density", "flux_density_centre", "flux", "coherent_flux")
FORMAT_VERSION = 1

_UNITS = {
    "positions": "um", "x": "um", "y": "um", "value": "um",
    "mu": "1", "cross": "1", "intensity1": "1", "intensity2": "1",
    "eigenvalues": "1", "occupations": "1", "profiles": "1", "residuals": "1",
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
    "residuals": "||W psi_k - lambda_k psi_k|| / lambda_0 of each mode",
}
_MODE_ARRAYS = ("eigenvalues", "occupations", "profiles")
_ERRORS = ("mu", "intensity1", "intensity2")



# Inputs added after files were first written: a file without them was
# written before they existed and holds their defaults.
_KEYS_ADDED_LATER = {"current", "photon_energy", "mesh_x", "mesh_y", "pixel_x", "pixel_y"}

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


def _write(f, result, kind):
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
    for name in _FLUX:
        if name in result.__dict__:
            f.attrs[name] = float(getattr(result, name))
    if kind == "modes":
        f.attrs["coherent_fraction"] = float(result.coherent_fraction)
        f.attrs["trace"] = float(result.trace)
        f.attrs["solver"] = result.solver
        # The solver's account (files written before it carry none).
        if getattr(result, "residuals", None) is not None:
            _dataset(f["modes"], "residuals", result.residuals)
            f.attrs["solver_iterations"] = int(result.solver_iterations)
            f.attrs["residual_tolerance"] = float(result.residual_tolerance)
    if getattr(result, "warnings", None):
        f.attrs["warnings"] = [str(w) for w in result.warnings]
    if kind in ("map", "modes") and getattr(result, "measures", None) is not None:
        measures = f.create_group("measures", track_order=True)
        for key, value in result.measures.items():
            measures.attrs[key] = value
    if kind != "modes" and result.errors is not None:
        errors = f.create_group("errors")
        for name in _ERRORS:
            _dataset(errors, name, result.errors[name])


def _new_file_beside(path):
    """A new empty file in the directory of `path`, with the mode the file
    would get (0666 less the umask, or the mode of the file it replaces)."""
    directory, base = _os.path.split(_os.fspath(path))
    for n in range(100):
        temporary = _os.path.join(directory, f".{base}.korvu-{_os.getpid()}-{n}.tmp")
        try:
            fd = _os.open(temporary, _os.O_WRONLY | _os.O_CREAT | _os.O_EXCL | _os.O_CLOEXEC, 0o666)
        except FileExistsError:
            continue
        try:
            _os.fchmod(fd, _stat.S_IMODE(_os.stat(path).st_mode))
        except OSError:
            pass
        _os.close(fd)
        return temporary
    raise FileExistsError(temporary)


def save(result, path):
    """Writes a result of korvu (or of korvu.load) to the HDF5 file `path` (replaced).

    The file is written under a temporary name in the same directory and
    renamed over `path` once complete: a failure (a full disk, a directory
    that cannot be written) raises korvu.Error("Unable to write <path>") and
    leaves an earlier file of that name as it was.
    """
    h5py = _h5py()
    kind = getattr(result, "kind", None)
    if kind not in KINDS:
        raise Error("Invalid result: expected a result of korvu (kind cut, map, length or modes)")
    name = _os.fspath(path)
    if _os.path.isdir(name):
        raise Error(f"Unable to open {name}")
    # The file a symbolic link names is replaced, not the link; what is no
    # regular file (a device such as /dev/full, a pipe) is never replaced.
    target = _os.path.realpath(name)
    if _os.path.exists(target) and not _os.path.isfile(target):
        raise Error(f"Unable to write {name}")
    try:
        temporary = _new_file_beside(target)
    except OSError as error:
        raise Error(f"Unable to open {name}") from error
    try:
        # The file is formed in memory and written with plain writes: HDF5
        # itself never meets a full disk (it would keep the file open and
        # try again when the interpreter ends).
        image = _io.BytesIO()
        try:
            with h5py.File(image, "w") as f:
                _write(f, result, kind)
        except (AttributeError, KeyError, TypeError) as error:
            raise Error(f"Invalid result: {error}") from error
        except (OSError, RuntimeError, ValueError) as error:
            raise Error(f"Unable to write {name}") from error
        try:
            with open(temporary, "wb") as out:
                out.write(image.getbuffer())
            _os.replace(temporary, target)
        except OSError as error:
            raise Error(f"Unable to write {name}") from error
    except BaseException:
        try:
            _os.remove(temporary)
        except OSError:
            pass
        raise


def _python(value):
    """A NumPy scalar of an attribute as the Python number or str it stands for."""
    return value.item() if isinstance(value, _np.generic) else value


class _Invalid(Exception):
    """What is wrong with a file, said in korvu.Error's message."""


def _text(attrs, key, allowed=None):
    if key not in attrs:
        raise _Invalid(f"no attribute {key}")
    value = _python(attrs[key])
    if not isinstance(value, str) or (allowed is not None and value not in allowed):
        raise _Invalid(f"{key} {value!r}")
    return value


def _number(attrs, key, kind=float):
    if key not in attrs:
        raise _Invalid(f"no attribute {key}")
    value = _python(attrs[key])
    ok = isinstance(value, int) and not isinstance(value, bool) if kind is int else (
        isinstance(value, (int, float)) and not isinstance(value, bool))
    if not ok:
        raise _Invalid(f"{key} {value!r}")
    return kind(value)


def _array(group, name, dtype, shape, units):
    """The dataset `name` of `group`: dtype, shape and units as given."""
    if name not in group or not isinstance(group[name], _h5py().Dataset):
        raise _Invalid(f"no dataset {name}")
    data = group[name]
    if data.dtype != _np.dtype(dtype) or data.shape != shape:
        raise _Invalid(f"dataset {name} of {data.dtype} {data.shape}")
    found = _python(data.attrs.get("units"))
    if not isinstance(found, str) or found != units:
        raise _Invalid(f"dataset {name} in units {found!r}")
    return data[()]


def _group(f, name):
    if name not in f or not isinstance(f[name], _h5py().Group):
        raise _Invalid(f"no group {name}")
    return f[name]


def _read(f):
    if _python(f.attrs.get("format")) != FORMAT:
        raise _Invalid("")
    version = _python(f.attrs.get("format_version"))
    if type(version) is not int or version != FORMAT_VERSION:
        raise _Invalid(f"format_version {version!r}")
    kind = _text(f.attrs, "kind", KINDS)
    fields = {
        "kind": kind,
        "method": _text(f.attrs, "method", ("mc", "quadrature")),
        "field": _text(f.attrs, "field", ("sinc", "planar")),
        "seed": _number(f.attrs, "seed", int) if "seed" in f.attrs else None,
    }
    if fields["seed"] is not None and not 0 <= fields["seed"] < 2**32:
        raise _Invalid(f"seed {fields['seed']}")
    fields["warnings"] = _warnings(f.attrs)
    values = {}
    for key, value in _group(f, "inputs").attrs.items():
        value = _python(value)
        if not isinstance(value, (int, float, str)) or isinstance(value, bool):
            raise _Invalid(f"inputs {key} {value!r}")
        values[key] = value
    try:
        inputs = Inputs(**values)
        expected_derived = inputs.derived
    except (Error, TypeError, ValueError, OverflowError) as error:
        raise _Invalid(f"inputs: {error}") from error
    missing = set(inputs.to_dict()) - set(values)
    if set(values) - set(inputs.to_dict()) or not missing <= _KEYS_ADDED_LATER:
        raise _Invalid("inputs: not every configuration key")
    derived = _group(f, "derived").attrs
    if set(derived) != set(expected_derived):
        raise _Invalid("derived: not the derived parameters")
    fields["inputs"] = inputs
    fields["derived"] = {key: _number(derived, key) for key in derived}

    n = inputs.mesh_size
    if kind == "modes":
        # Per axis: mesh_x along x, mesh_y along y (0: mesh_size).
        nx, ny = inputs.mesh_x or n, inputs.mesh_y or n
        points = nx * ny if inputs.plane == "2D" else nx if inputs.plane == "HOR" else ny
        top = f["modes/eigenvalues"].shape if isinstance(f.get("modes/eigenvalues"), _h5py().Dataset) else ()
        count = top[0] if len(top) == 1 and 1 <= top[0] <= points else -1
        shapes = {"x": (points,), "y": (points,), "eigenvalues": (count,), "occupations": (count,),
                  "profiles": (count, points)}
    else:
        # A 2D map is mesh_x x mesh_y pairs (0: mesh_size), the line grids n x n.
        nx, ny = (inputs.mesh_x or n, inputs.mesh_y or n) if inputs.plane == "2D" else (n, n)
        line = {"positions": (n,)} if kind != "map" else {"x": (nx,), "y": (ny,)}
        values_shape = (nx, ny) if kind == "map" else (n,)
        shapes = dict(line, mu=values_shape, cross=values_shape, intensity1=values_shape, intensity2=values_shape)
    for name in ARRAYS[kind]:
        group = _group(f, "modes") if name in _MODE_ARRAYS else f
        dtype = _np.complex128 if name in ("cross", "profiles") else _np.float64
        fields[name] = _array(group, name, dtype, shapes[name], _UNITS[name])
    for name in _FLUX:
        if name in f.attrs:
            fields[name] = _number(f.attrs, name)
    if kind == "modes":
        fields["coherent_fraction"] = _number(f.attrs, "coherent_fraction")
        fields["trace"] = _number(f.attrs, "trace")
        fields["solver"] = _text(f.attrs, "solver")
        if "residuals" in f["modes"]:
            fields["residuals"] = _array(f["modes"], "residuals", _np.float64, (count,), _UNITS["residuals"])
            fields["solver_iterations"] = int(_number(f.attrs, "solver_iterations"))
            fields["residual_tolerance"] = _number(f.attrs, "residual_tolerance")
        else:
            fields["residuals"] = fields["solver_iterations"] = fields["residual_tolerance"] = None
    else:
        fields["tolerance"] = _number(f.attrs, "tolerance") if "tolerance" in f.attrs else None
        if fields["tolerance"] is not None and not fields["tolerance"] > 0:
            raise _Invalid(f"tolerance {fields['tolerance']!r}")
        if "errors" in f:
            errors = _group(f, "errors")
            fields["errors"] = {name: _array(errors, name, _np.float64, shapes["mu"], "1") for name in _ERRORS}
        else:
            fields["errors"] = None
    if kind == "length":
        fields["value"] = float(_array(f, "value", _np.float64, (), "um"))
    if kind in ("map", "modes"):
        fields["measures"] = _measures(_group(f, "measures")) if "measures" in f else None
    return make_result(fields)


def _warnings(attrs):
    """The run's warnings: a list of text (none in a file without them)."""
    if "warnings" not in attrs:
        return []
    value = attrs["warnings"]
    items = list(value) if isinstance(value, _np.ndarray) and value.ndim == 1 else None
    if items is None:
        raise _Invalid("warnings")
    texts = [item.decode() if isinstance(item, bytes) else item for item in items]
    if not all(isinstance(t, str) for t in texts):
        raise _Invalid("warnings")
    return texts


def _measures(group):
    """The global measures: the counts as int, the bound and the projection as bool, the rest float."""
    measures = {}
    for key in group.attrs:
        if key == "degree_of_coherence_lower_bound" or key in ("projected_over_x", "projected_over_y"):
            value = _python(group.attrs[key])
            if not isinstance(value, bool):
                raise _Invalid(f"measures {key} {value!r}")
            measures[key] = value
        elif key == "modes_kept" or key.startswith("modes_holding_"):
            measures[key] = _number(group.attrs, key, int)
        else:
            measures[key] = _number(group.attrs, key)
    return measures


def load(path):
    """Reads a file written by korvu.save: a result with the attributes of the one saved.

    Every file that is not such a result (another file, a missing or retyped
    attribute, a dataset of another type, shape or unit) raises korvu.Error.
    """
    h5py = _h5py()
    name = _os.fspath(path)
    if not _os.path.isfile(name):
        raise Error(f"Unable to open {name}")
    try:
        with h5py.File(name, "r") as f:
            return _read(f)
    except _Invalid as error:
        detail = str(error)
        raise Error(f"Invalid korvu result file {name}" + (f" ({detail})" if detail else "")) from None
    except Error:
        raise
    except Exception as error:  # what h5py says of a file that is not HDF5, or of one it cannot read
        raise Error(f"Invalid korvu result file {name}") from error
