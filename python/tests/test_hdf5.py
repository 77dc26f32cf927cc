"""korvu.save / korvu.load: the layout of docs/hdf5.md and a round trip that
gives back every attribute of every kind of result."""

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
        assert dict(f.attrs) == {"format": "korvu-result", "format_version": 1, "kind": "cut", "method": "mc",
                                 "field": "sinc", "seed": 99}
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
        assert sorted(f["modes"]) == ["eigenvalues", "occupations", "profiles"]
        assert f["modes/profiles"].shape == (3, 10) and f["x"].attrs["units"] == "um"
        assert f.attrs["coherent_fraction"] == modes.coherent_fraction and f.attrs["solver"] == "dense"


def test_a_file_of_something_else_is_refused(tmp_path):
    with h5py.File(tmp_path / "other.h5", "w") as f:
        f["data"] = np.arange(3)
    with pytest.raises(korvu.Error, match=f"^Invalid korvu result file {tmp_path / 'other.h5'}$"):
        korvu.load(tmp_path / "other.h5")
