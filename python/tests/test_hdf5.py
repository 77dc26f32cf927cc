"""korvu.save / korvu.load: the layout of docs/hdf5.md and a round trip that
gives back every attribute of every kind of result."""

import os
import subprocess
import sys

import h5py
import numpy as np
import pytest

import korvu

INPUTS = korvu.Inputs(nmc=500, mesh_size=10, pixel_size=5.0, lambda_obs=0.1004)
BEAM = korvu.sample_beam(INPUTS, seed=99)

RESULTS = {
    "cut with errors": lambda: korvu.coherence_cut(INPUTS, beam=BEAM, errors=True),
    "map": lambda: korvu.coherence_map(INPUTS, beam=BEAM.array()),
    "length by quadrature": lambda: korvu.coherence_length(INPUTS, method="quadrature", tolerance=1e-5),
    "modes, planar field": lambda: korvu.modes(INPUTS, beam=BEAM, count=3, field="planar"),
}


def same(a, b):
    if isinstance(a, np.ndarray):
        return isinstance(b, np.ndarray) and a.dtype == b.dtype and np.array_equal(a, b)
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return type(a) is type(b) and a == b


@pytest.mark.parametrize("name", RESULTS)
def test_a_result_comes_back_with_every_attribute(tmp_path, name):
    result = RESULTS[name]()
    korvu.save(result, tmp_path / "r.h5")
    loaded = korvu.load(tmp_path / "r.h5")
    assert type(loaded) is type(result)
    assert loaded.fields().keys() == result.fields().keys()
    for key, value in result.fields().items():
        assert same(value, getattr(loaded, key)), key
    if result.kind == "length":
        assert float(loaded) == float(result)


def test_the_file_layout(tmp_path):
    cut = RESULTS["cut with errors"]()
    korvu.save(cut, tmp_path / "cut.h5")
    with h5py.File(tmp_path / "cut.h5", "r") as f:
        absolute = {name: getattr(cut, name) for name in ("intensity_unit", "on_axis_flux_density",
                                                          "flux_density_centre")}
        assert dict(f.attrs) == {"format": "korvu-result", "format_version": 1, "kind": "cut", "method": "mc",
                                 "field": "sinc", "seed": 99} | absolute
        assert dict(f["inputs"].attrs) == INPUTS.to_dict() | {"nmc": 500}
        assert list(f["derived"].attrs) == list(INPUTS.derived)
        assert f["derived"].attrs["hat_c"] == INPUTS.derived["hat_c"]
        units = {name: f[name].attrs["units"] for name in ("positions", "mu", "cross", "intensity1", "intensity2",
                                                           "errors/mu", "errors/intensity1", "errors/intensity2")}
        assert units == {"positions": "um", "mu": "1", "cross": "1", "intensity1": "1", "intensity2": "1",
                         "errors/mu": "1", "errors/intensity1": "1", "errors/intensity2": "1"}
        assert f["cross"].dtype == np.complex128 and f["mu"].shape == (10,)
    modes = RESULTS["modes, planar field"]()
    korvu.save(modes, tmp_path / "modes.h5")
    with h5py.File(tmp_path / "modes.h5", "r") as f:
        assert sorted(f["modes"]) == ["eigenvalues", "occupations", "profiles", "residuals"]
        assert f["modes/profiles"].shape == (3, 10) and f["x"].attrs["units"] == "um"
        assert f.attrs["coherent_fraction"] == modes.coherent_fraction and f.attrs["solver"] == "dense"
        assert f["modes/residuals"].shape == (3,) and f.attrs["solver_iterations"] == 0
        assert f.attrs["residual_tolerance"] == 1e-6
    back = korvu.load(tmp_path / "modes.h5")
    assert np.array_equal(back.residuals, modes.residuals) and back.solver_iterations == 0
    assert back.residual_tolerance == modes.residual_tolerance
    # A file written before the solver's account loads without it.
    with h5py.File(tmp_path / "modes.h5", "a") as f:
        del f["modes/residuals"]
    assert korvu.load(tmp_path / "modes.h5").residuals is None


def test_a_file_of_something_else_is_refused(tmp_path):
    with h5py.File(tmp_path / "other.h5", "w") as f:
        f["data"] = np.arange(3)
    with pytest.raises(korvu.Error, match=f"^Invalid korvu result file {tmp_path / 'other.h5'}$"):
        korvu.load(tmp_path / "other.h5")


# The units of every dataset of every kind, as docs/hdf5.md gives them.
UNITS = {
    "cut with errors": {"positions": "um", "mu": "1", "cross": "1", "intensity1": "1", "intensity2": "1",
                        "errors/mu": "1", "errors/intensity1": "1", "errors/intensity2": "1"},
    "map": {"x": "um", "y": "um", "mu": "1", "cross": "1", "intensity1": "1", "intensity2": "1"},
    "length by quadrature": {"positions": "um", "mu": "1", "cross": "1", "intensity1": "1", "intensity2": "1",
                             "value": "um"},
    "modes, planar field": {"x": "um", "y": "um", "modes/eigenvalues": "1", "modes/occupations": "1",
                            "modes/profiles": "1", "modes/residuals": "1"},
}


def datasets(f):
    found = []
    f.visititems(lambda name, item: found.append(name) if isinstance(item, h5py.Dataset) else None)
    return sorted(found)


@pytest.fixture(scope="module")
def saved(tmp_path_factory):
    directory = tmp_path_factory.mktemp("saved")
    files = {}
    for name, compute in RESULTS.items():
        files[name] = directory / (name.replace(" ", "_").replace(",", "") + ".h5")
        korvu.save(compute(), files[name])
    return files


@pytest.mark.parametrize("name", RESULTS)
def test_every_dataset_has_its_units_and_a_file_with_other_units_is_refused(tmp_path, saved, name):
    with h5py.File(saved[name], "r") as f:
        assert {d: f[d].attrs["units"] for d in datasets(f)} == UNITS[name]
    for dataset in UNITS[name]:
        for units in ("m", None):
            copy = tmp_path / "copy.h5"
            copy.write_bytes(saved[name].read_bytes())
            with h5py.File(copy, "a") as f:
                if units is None:
                    del f[dataset].attrs["units"]
                else:
                    f[dataset].attrs["units"] = units
            with pytest.raises(korvu.Error, match=f"^Invalid korvu result file {copy} \\(dataset "):
                korvu.load(copy)


def test_a_cut_whose_values_are_not_on_its_mesh_is_refused(tmp_path, saved):
    copy = tmp_path / "cut.h5"
    copy.write_bytes(saved["cut with errors"].read_bytes())
    with h5py.File(copy, "a") as f:
        del f["mu"]
        f["mu"] = np.zeros((3, 7))
        f["mu"].attrs["units"] = "1"
    with pytest.raises(korvu.Error, match=r"\(dataset mu of float64 \(3, 7\)\)$"):
        korvu.load(copy)
    with pytest.raises(korvu.Error, match=f"^Unable to open {tmp_path / 'none.h5'}$"):
        korvu.load(tmp_path / "none.h5")
    (tmp_path / "text.h5").write_text("not HDF5\n")
    with pytest.raises(korvu.Error, match=f"^Invalid korvu result file {tmp_path / 'text.h5'}$"):
        korvu.load(tmp_path / "text.h5")


# Mutations of a valid file: each takes the open file and a random generator.
def _items(f, groups=False):
    found = []
    f.visititems(lambda name, item: found.append(name) if groups or isinstance(item, h5py.Dataset) else None)
    return found


def _attribute_owners(f):
    return [f] + [f[name] for name in _items(f, groups=True)]


def drop_dataset(f, rng):
    del f[rng.choice(_items(f))]


def drop_group(f, rng):
    groups = [n for n in _items(f, groups=True) if isinstance(f[n], h5py.Group)]
    if groups:
        del f[rng.choice(groups)]


def retype_dataset(f, rng):
    name = rng.choice(_items(f))
    data, attrs = f[name][()], dict(f[name].attrs)
    del f[name]
    new = [lambda: np.asarray(data).astype(np.float32) if np.isrealobj(data) else np.abs(data),
           lambda: np.asarray(np.real(data)).astype(np.int64), lambda: np.asarray(data).astype(np.complex64),
           lambda: np.bytes_(b"text"), lambda: np.asarray(np.real(data)).astype(np.float64),
           lambda: np.asarray(data).astype(np.complex128)][rng.integers(6)]()
    f[name] = new
    f[name].attrs.update(attrs)


def reshape_dataset(f, rng):
    name = rng.choice(_items(f))
    data, attrs = np.atleast_1d(f[name][()]), dict(f[name].attrs)
    del f[name]
    shapes = [(3, 7), (0,), (data.size + 1,), data.shape + (1,), (data.size,), data.shape[::-1], ()]
    shape = shapes[rng.integers(len(shapes))]
    f[name] = np.resize(data, shape) if shape != () else data.flat[0]
    f[name].attrs.update(attrs)


def drop_attribute(f, rng):
    owners = [o for o in _attribute_owners(f) if len(o.attrs)]
    owner = owners[rng.integers(len(owners))]
    del owner.attrs[rng.choice(list(owner.attrs))]


def retype_attribute(f, rng):
    owners = [o for o in _attribute_owners(f) if len(o.attrs)]
    owner = owners[rng.integers(len(owners))]
    key = rng.choice(list(owner.attrs))
    choices = ["text", b"bytes", -1, 0, 2**40, 1.5, float("nan"), float("inf"), -1e308, np.arange(3),
               np.array([], dtype=np.float64), True, "cut", "map", "modes", "length", "quadrature", "planar"]
    owner.attrs[key] = choices[rng.integers(len(choices))]


def replace_dataset_by_group(f, rng):
    name = rng.choice(_items(f))
    del f[name]
    f.create_group(name)


MUTATIONS = (drop_dataset, drop_group, retype_dataset, reshape_dataset, drop_attribute, retype_attribute,
             replace_dataset_by_group)


def test_crafted_files_raise_only_korvu_error(tmp_path, saved):
    """A few hundred files, each a valid file with one to three mutations."""
    rng = np.random.default_rng(20251225)
    names = list(saved)
    outcomes = {"loaded": 0, "refused": 0}
    for n in range(360):
        copy = tmp_path / f"fuzz{n}.h5"
        copy.write_bytes(saved[names[n % len(names)]].read_bytes())
        with h5py.File(copy, "a") as f:
            for _ in range(1 + rng.integers(3)):
                MUTATIONS[rng.integers(len(MUTATIONS))](f, rng)
        try:
            korvu.load(copy)  # a mutation that leaves a valid result (a description, the seed dropped)
            outcomes["loaded"] += 1
        except korvu.Error:
            outcomes["refused"] += 1
    assert outcomes["refused"] > 300, outcomes


def test_a_failed_save_raises_and_leaves_the_earlier_file(tmp_path, saved, monkeypatch):
    """h5py failing in the middle of the file, as on a full disk."""
    target = tmp_path / "r.h5"
    target.write_bytes(saved["map"].read_bytes())
    before = target.read_bytes()
    calls = []
    create = h5py.Group.create_dataset

    def failing(self, *args, **kwargs):
        calls.append(args[0])
        if len(calls) == 3:
            raise OSError(28, "No space left on device")
        return create(self, *args, **kwargs)

    monkeypatch.setattr(h5py.Group, "create_dataset", failing)
    with pytest.raises(korvu.Error, match=f"^Unable to write {target}$"):
        korvu.save(RESULTS["cut with errors"](), target)
    assert target.read_bytes() == before and sorted(os.listdir(tmp_path)) == ["r.h5"]
    monkeypatch.undo()
    os.mkdir(tmp_path / "d.h5")
    with pytest.raises(korvu.Error, match=f"^Unable to open {tmp_path / 'd.h5'}$"):
        korvu.save(RESULTS["map"](), tmp_path / "d.h5")


FULL_DISK = """
import os, sys
import korvu
directory = sys.argv[1]
small = korvu.Inputs(nmc=100, mesh_size=4)
korvu.save(korvu.coherence_cut(small, beam=korvu.sample_beam(small, seed=1)), directory + "/r.h5")
before = open(directory + "/r.h5", "rb").read()
large = korvu.Inputs(nmc=100, mesh_size=48, plane="2D")
try:
    korvu.save(korvu.coherence_map(large, beam=korvu.sample_beam(large, seed=1)), directory + "/r.h5")
    sys.exit("saved on a full disk")
except korvu.Error as error:
    assert str(error) == "Unable to write " + directory + "/r.h5", error
assert open(directory + "/r.h5", "rb").read() == before
assert os.listdir(directory) == ["r.h5"], os.listdir(directory)
assert korvu.load(directory + "/r.h5").mu.shape == (4,)
print("held")
"""


def test_a_save_on_a_full_disk_raises_and_the_interpreter_ends_cleanly(tmp_path):
    """A 64 kB tmpfs (root only): the error, the earlier file, a clean exit."""
    mount = tmp_path / "small"
    mount.mkdir()
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(mount)],
                                           capture_output=True).returncode != 0:
        pytest.skip("no small file system can be mounted here")
    try:
        run = subprocess.run([sys.executable, "-c", FULL_DISK, str(mount)], capture_output=True, text=True,
                             env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    finally:
        subprocess.run(["umount", str(mount)], check=True)
    assert (run.returncode, run.stdout) == (0, "held\n"), run.stderr


def test_save_replaces_only_regular_files(tmp_path, saved):
    """A pipe stays a pipe; through a symbolic link the file it names is replaced."""
    os.mkfifo(tmp_path / "pipe")
    with pytest.raises(korvu.Error, match=f"^Unable to write {tmp_path / 'pipe'}$"):
        korvu.save(RESULTS["map"](), tmp_path / "pipe")
    assert os.path.exists(tmp_path / "pipe") and not os.path.isfile(tmp_path / "pipe")
    (tmp_path / "old.h5").write_bytes(b"earlier")
    os.symlink("old.h5", tmp_path / "link.h5")
    korvu.save(RESULTS["map"](), tmp_path / "link.h5")
    assert os.path.islink(tmp_path / "link.h5") and korvu.load(tmp_path / "old.h5").kind == "map"
    assert sorted(os.listdir(tmp_path)) == ["link.h5", "old.h5", "pipe"]


@pytest.mark.parametrize("name", RESULTS)
def test_a_file_written_before_the_absolute_units_still_loads(tmp_path, name):
    """Files of the release before CURRENT, PHOTON_ENERGY, the absolute numbers
    and the global measures: the two inputs take their defaults, the numbers
    and measures are absent; everything else comes back as saved."""
    result = RESULTS[name]()
    path = tmp_path / "old.h5"
    korvu.save(result, path)
    with h5py.File(path, "r+") as f:
        for key in ("current", "photon_energy"):
            del f["inputs"].attrs[key]
        for key in ("intensity_unit", "on_axis_flux_density", "flux_density_centre", "flux", "coherent_flux"):
            if key in f.attrs:
                del f.attrs[key]
        if "measures" in f:
            del f["measures"]
    back = korvu.load(path)
    assert (back.inputs.current, back.inputs.photon_energy) == (0.2, -1.0)
    assert back.inputs == result.inputs
    assert not hasattr(back, "flux") and getattr(back, "measures", None) is None
    assert same(back.mu if hasattr(back, "mu") and back.mu is not None else back.occupations,
                result.mu if getattr(result, "mu", None) is not None else result.occupations)
    with h5py.File(path, "r+") as f:
        del f["inputs"].attrs["z"]
    with pytest.raises(korvu.Error, match="not every configuration key"):
        korvu.load(path)
