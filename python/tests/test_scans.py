"""korvu.scan against `korvu scan` on the same inputs and seed (the same
table to the printed digits), its rows against runs of their own, and its
refusals in the module's words."""

import subprocess

import numpy as np
import pytest

import korvu
from conftest import run, write_config


def _table(path):
    lines = path.read_text().splitlines()
    return lines[0].split("\t"), np.array([[float(v) for v in line.split("\t")] for line in lines[1:]])


@pytest.mark.parametrize(
    "over, values, of, options, args",
    [
        ("Z", [20.0, 30.0, 45.0], "cut", {"method": "quadrature"}, ["--method", "quadrature"]),
        ("K", [1.2, 1.6], "length", {"method": "quadrature"}, ["--method", "quadrature", "--follow-resonance"]),
        ("SLIT", [0.0, 6.0, 16.0], "modes", {"seed": 1700000000, "modes": 3}, ["--seed", "1700000000", "--modes", "3"]),
    ],
)
def test_the_table_is_that_of_the_program(tmp_path, korvu_cli, over, values, of, options, args):
    inputs = dict(mesh_size=16, pixel_size=2.0, nmc=2000)
    write_config(tmp_path, **inputs)
    run(korvu_cli, ["scan", "--over", over, "--values", ",".join(repr(v) for v in values), "--of", of, *args], tmp_path)
    names, table = _table(tmp_path / "outputScan.txt")
    follow = "--follow-resonance" in args
    result = korvu.scan(korvu.Inputs(**inputs), over, values, of=of, follow_resonance=follow, **options)
    assert result.names == names
    np.testing.assert_allclose(result.table, table, rtol=1e-5, atol=0)
    assert len(result.results) == (0 if over == "SLIT" else len(values))


def test_each_row_is_its_own_run():
    inputs = korvu.Inputs(mesh_size=16, pixel_size=2.0)
    result = korvu.scan(inputs, "HARMONIC", [3, 9], of="length", method="quadrature")
    for value, row, point in zip([3, 9], result.table, result.results):
        alone = korvu.coherence_length(korvu.Inputs(mesh_size=16, pixel_size=2.0, harmonic=value), method="quadrature")
        assert row[result.names.index("coherence_length_um")] == float(alone) == float(point)


@pytest.mark.parametrize(
    "over, values, options, message",
    [
        ("FOO", [1.0], {}, "Unknown scan key FOO (a configuration key or SLIT)"),
        ("Z", [], {}, "Invalid scan values (none given)"),
        ("Z", ["a"], {}, "Invalid scan value 'a'"),
        ("Z", [1.0], {"follow_resonance": True}, "follow_resonance=True needs over='K'"),
        ("SLIT", [1.0], {}, "A scan over SLIT is a mode computation (of='modes')"),
        ("SLIT", [9.0], {"of": "modes"}, "Invalid slit half-width 9 um (the mesh reaches 8 um from its centre)"),
        ("SLIT", [1.0], {"of": "modes", "mesh": "auto"},
         "mesh='auto' chooses the mesh of every mode computation; a slit scan cuts its apertures from one W of the "
         "inputs' mesh"),
        ("MESH_X", [9.0], {"of": "modes", "mesh": "auto"},
         "mesh='auto' chooses the mesh at every point; a scan over MESH_X needs the inputs' mesh"),
        ("Z", [1.0], {"beam": np.zeros((3, 5))},
         "Invalid beam: a scan samples the beam of every point (beam=None, with a seed or from the clock)"),
    ],
)
def test_refusals(over, values, options, message):
    with pytest.raises(korvu.Error) as error:
        korvu.scan(korvu.Inputs(mesh_size=16), over, values, **options)
    assert str(error.value) == message


def test_a_scan_of_modes_warns_once_per_text_as_the_program(tmp_path, korvu_cli):
    # A HOR window of 16 um of a beam of 1621 um rms: the same warning at every NMC.
    inputs = dict(mesh_size=16, pixel_size=1.0, plane="HOR", nmc=500)
    write_config(tmp_path, **inputs)
    out = subprocess.run([str(korvu_cli), "scan", "--over", "NMC", "--values", "500,700", "--of", "modes",
                          "--modes", "2", "--seed", "1"], cwd=tmp_path, capture_output=True, text=True, check=True)
    with pytest.warns(UserWarning) as caught:
        result = korvu.scan(korvu.Inputs(**inputs), "NMC", [500, 700], of="modes", modes=2, seed=1)
    assert len(result.warnings) == 1
    assert result.warnings[0].startswith("scan points 1-2 of 2 (NMC = 500, 700): the mesh holds ")
    assert result.warnings[0].endswith(result.results[0].warnings[0])
    assert [str(w.message) for w in caught] == result.warnings
    assert out.stderr == "".join(f"korvu: warning: {w}\n" for w in result.warnings).replace("mesh='auto'",
                                                                                           "--mesh auto")
