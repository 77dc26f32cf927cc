"""The module computes what the programs compute: on the same inputs and the
same particles its values, written as the programs write them (C's %g, six
significant digits), are the programs' files byte for byte."""

import numpy as np
import pytest

import korvu
from conftest import run, write_config

# Runs of the comparisons: both cut planes, both reference points, both field models.
RUNS = [
    (dict(mesh_size=40, pixel_size=3.0, plane="VER", reference_point="MID_POINT"), "sinc"),
    (dict(mesh_size=33, pixel_size=0.5, plane="HOR", reference_point="OBS_POINT", x0=2.0, y0=-1.5), "planar"),
]


def lines(*columns):
    return "".join("\t".join(f"{v:g}" for v in row) + "\n" for row in zip(*columns))


def map_lines(result, values):
    n = len(result.x)
    return lines(np.repeat(result.x, n), np.tile(result.y, n), values.ravel())


@pytest.mark.parametrize("observer, field", RUNS)
def test_cut_map_length_equal_the_korvu_program_on_a_file_beam(run_dir, korvu_cli, beam_array, observer, field):
    write_config(run_dir, **observer)
    inputs = korvu.read_config(run_dir)
    beam = ["--beam", "beam.txt", "--field", field]
    cut = korvu.coherence_cut(inputs, beam=beam_array, errors=True, field=field)
    run(korvu_cli, ["cut", *beam, "--errors"], run_dir)
    assert (run_dir / "outputCoherence1D.txt").read_text() == lines(cut.positions, cut.mu, cut.errors["mu"])
    assert cut.field == field

    length = korvu.coherence_length(inputs, beam=beam_array, field=field)
    out = run(korvu_cli, ["length", *beam], run_dir)
    assert out == f"\n    Transverse coherence length: {length:g} um \n\n"

    inputs.mesh_size = 12
    grid = korvu.coherence_map(inputs, beam=beam_array, errors=True, field=field)
    run(korvu_cli, ["map", *beam, "--errors", "--set", "MESH_SIZE=12"], run_dir)
    assert (run_dir / "outputCoherence2D.txt").read_text() == map_lines(grid, grid.mu)
    assert (run_dir / "outputCoherence2DErrors.txt").read_text() == map_lines(grid, grid.errors["mu"])


def test_results_carry_the_run_as_the_log_shows_it(run_dir, korvu_cli, beam_array):
    write_config(run_dir, mesh_size=16, lambda_obs=0.1003, nmc=77)
    cut = korvu.coherence_cut(korvu.read_config(run_dir), beam=beam_array)
    run(korvu_cli, ["cut", "--beam", "beam.txt"], run_dir)
    log = dict(line.split(":", 1) for line in (run_dir / "outputLog.txt").read_text().splitlines() if ":" in line)
    assert cut.inputs.nmc == len(beam_array) == int(log[" NMC"])
    logged = {
        "1st_HARMONIC_LAMBDA[nm]": "lambda1", "RESONANT_PHOTON_ENERGY_[keV]": "photon_energy_res",
        "OBSERVED_PHOTON_ENERGY_[keV]": "photon_energy_obs", "DETUNING": "detuning",
        "SCALING_TRANSVERSE_[um]": "scaling_transverse", "SCALING_ANGULAR_[urad]": "scaling_angular",
        "HAT_Z": "hat_z", "HAT_C": "hat_c", "HAT_N_X": "hat_nx", "HAT_D_Y": "hat_dy",
        "HAT_ENERGY_SPREAD": "hat_energy_spread",
    }
    assert {label: f"{cut.derived[key]:g}" for label, key in logged.items()} == \
        {label: log[" " + label].strip() for label in logged}
    assert (cut.kind, cut.method, cut.field, cut.seed, cut.tolerance, cut.errors) == \
        ("cut", "mc", "sinc", None, None, None)


@pytest.mark.parametrize("field", ["sinc", "planar"])
def test_sampled_beams_equal_the_programs_seeded_runs(tmp_path, korvu_cli, field):
    write_config(tmp_path, mesh_size=24, nmc=4000, pixel_size=4.0)
    inputs = korvu.read_config(tmp_path)
    beam = korvu.sample_beam(inputs, seed=1700000000)
    cut = korvu.coherence_cut(inputs, beam=beam, field=field)
    run(korvu_cli, ["cut", "--seed", "1700000000", "--field", field], tmp_path)
    assert (tmp_path / "outputCoherence1D.txt").read_text() == lines(cut.positions, cut.mu)
    assert (beam.seed, cut.seed, cut.inputs.nmc) == (1700000000, 1700000000, 4000)

    modes = korvu.modes(inputs, beam=beam, count=4, field=field)
    out = run(korvu_cli, ["modes", "--seed", "1700000000", "--modes", "4", "--field", field], tmp_path)
    assert out == (f"coherent fraction: {modes.coherent_fraction:g}\n"
                   f"flux density at the centre: {modes.flux_density_centre:g} ph/s/0.1%bw/mm^2\n"
                   f"flux: {modes.flux:g} ph/s/0.1%bw\ncoherent flux: {modes.coherent_flux:g} ph/s/0.1%bw\n")
    assert (tmp_path / "outputModes.txt").read_text() == lines(range(4), modes.occupations,
                                                                np.cumsum(modes.occupations))
    parts = [c for profile in modes.profiles for c in (profile.real, profile.imag)]
    assert (tmp_path / "outputModeProfiles.txt").read_text() == lines(modes.y, *parts)


def test_the_cut_equals_korvu_example02(run_dir, examples_dir, beam_array):
    write_config(run_dir, mesh_size=64, plane="HOR", pixel_size=0.25)
    inputs = korvu.read_config(run_dir)
    run(examples_dir / "KORVU_Example02", ["beam.txt"], run_dir)
    expected = (run_dir / "outputCoherence1D.txt").read_text()
    cut = korvu.coherence_cut(inputs, beam=beam_array)
    assert lines(cut.positions, cut.mu) == expected


def test_the_same_particles_in_any_form_give_the_same_bits(run_dir, beam_array):
    inputs = korvu.Inputs(mesh_size=32, plane="HOR", pixel_size=0.5)
    reference = korvu.coherence_cut(inputs, beam=beam_array)
    strided = np.repeat(beam_array, 2, axis=0)[::2]  # not contiguous
    for beam in (beam_array.copy(order="F"), strided, korvu.read_beam(run_dir / "beam.txt", inputs),
                 korvu.Beam(beam_array, inputs)):
        same = korvu.coherence_cut(inputs, beam=beam)
        assert np.array_equal(same.mu, reference.mu) and np.array_equal(same.cross, reference.cross)


def test_a_sampled_beam_and_its_array_agree_to_rounding():
    inputs = korvu.Inputs(nmc=5000, mesh_size=32)
    beam = korvu.sample_beam(inputs, seed=12345)
    array = beam.array()
    assert array.shape == (5000, 5) and array.dtype == np.float64
    np.testing.assert_allclose(korvu.Beam(array, inputs).reduced(), beam.reduced(), rtol=1e-15, atol=0)
    # In the file units the beam has the sizes of the inputs (m, rad, relative).
    np.testing.assert_allclose(array.std(axis=0), [130e-6, 48e-6, 6e-6, 5e-6, 1.05e-3], rtol=0.05)
    sampled = korvu.coherence_cut(inputs, beam=beam)
    given = korvu.coherence_cut(inputs, beam=array)
    np.testing.assert_allclose(given.mu, sampled.mu, rtol=0, atol=1e-12)
    assert (sampled.seed, given.seed) == (12345, None)
    # Another wavelength: the beam is reduced again with that wavelength's scales.
    detuned = korvu.Inputs(nmc=5000, mesh_size=32, lambda_obs=0.1004)
    np.testing.assert_allclose(korvu.coherence_cut(detuned, beam=beam).mu,
                               korvu.coherence_cut(detuned, beam=array).mu, rtol=0, atol=1e-12)


def test_the_clock_seed_is_reported_and_reproduces_the_beam():
    inputs = korvu.Inputs(nmc=2000, mesh_size=16)
    cut = korvu.coherence_cut(inputs)
    again = korvu.coherence_cut(inputs, beam=korvu.sample_beam(inputs, seed=cut.seed))
    assert np.array_equal(cut.mu, again.mu)


def test_quadrature_is_the_programs_noise_free_cut(tmp_path, korvu_cli):
    write_config(tmp_path, mesh_size=32, pixel_size=8.0)
    cut = korvu.coherence_cut(korvu.read_config(tmp_path), method="quadrature", tolerance=1e-7)
    run(korvu_cli, ["cut", "--method", "quadrature", "--tolerance", "1e-7"], tmp_path)
    assert (tmp_path / "outputCoherence1D.txt").read_text() == lines(cut.positions, cut.mu)
    assert (cut.method, cut.seed, cut.tolerance) == ("quadrature", None, 1e-7)
