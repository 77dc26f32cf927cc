"""korvu.RunRequest and korvu.run: one beam serves several requests without
being drawn again or changed; the results' attributes are the files of the
korvu program (C's %g) and the fields of the conveniences."""

import warnings

import numpy as np
import pytest

import korvu
from conftest import run, write_config


def lines(*columns):
    return "".join("\t".join(f"{v:g}" for v in row) + "\n" for row in zip(*columns))


def summary(measures, result=None):
    """The lines of outputSummary.txt of a measures dict (um for the widths),
    then the absolute numbers of the result (its flux density, flux and
    coherent flux, those it has) and for the modes the solver's largest
    residual and iterations."""
    def line(name, value, unit=""):
        if name.startswith(("intensity_rms_", "mu_rms_", "beam_intensity_rms_", "beam_coherence_width_")):
            unit = "um"
        return f"{name}: {float(value):g}{' ' + unit if unit else ''}\n"
    text = "".join(line(name, value) for name, value in measures.items())
    if result is not None:
        for name, unit in (("flux_density_centre", "ph/s/0.1%bw/mm^2"), ("flux", "ph/s/0.1%bw"),
                           ("coherent_flux", "ph/s/0.1%bw")):
            value = getattr(result, name)
            if value is not None:
                text += line(name, value, unit)
        if result.kind == "modes":
            text += line("largest_residual", max(result.residuals), "lambda_0")
            text += line("solver_iterations", result.solver_iterations)
    return text


def test_one_beam_serves_a_cut_a_map_and_the_modes(tmp_path, korvu_cli):
    write_config(tmp_path, mesh_size=12, nmc=3000, pixel_size=4.0, plane="HOR")
    inputs = korvu.read_config(tmp_path)
    beam = korvu.sample_beam(inputs, seed=1700000000)
    before = beam.reduced()

    cut = korvu.run(korvu.RunRequest(inputs, kind="cut", beam=beam, errors=True))
    run(korvu_cli, ["cut", "--seed", "1700000000", "--errors"], tmp_path)
    assert (tmp_path / "outputCoherence1D.txt").read_text() == lines(cut.positions, cut.mu, cut.errors.mu)
    assert (cut.kind, cut.method, cut.field, cut.seed, cut.particles, cut.inputs.nmc, cut.length) == \
        ("cut", "mc", "sinc", 1700000000, 3000, 3000, None)

    planar_map = korvu.run(korvu.RunRequest(inputs, kind="map", beam=beam, field="planar"))
    out = run(korvu_cli, ["map", "--seed", "1700000000", "--field", "planar"], tmp_path)
    assert out == (f"flux density at the centre: {planar_map.flux_density_centre:g} ph/s/0.1%bw/mm^2\n"
                   f"flux: {planar_map.flux:g} ph/s/0.1%bw\n")
    assert planar_map.coherent_flux is None
    n = len(planar_map.x)
    assert planar_map.mu.shape == (n, n)
    assert (tmp_path / "outputCoherence2D.txt").read_text() == \
        lines(np.repeat(planar_map.x, n), np.tile(planar_map.y, n), planar_map.mu.ravel())
    assert planar_map.log_sections == ["", "/********** FIELD MODEL **********/", " FIELD: planar"]
    assert (tmp_path / "outputSummary.txt").read_text() == summary(planar_map.measures, planar_map)
    assert set(planar_map.measures) == {"intensity_rms_x", "mu_rms_x", "global_coherence_x", "degree_of_coherence",
                                        "degree_of_coherence_lower_bound"}

    modes = korvu.run(korvu.RunRequest(inputs, kind="modes", beam=beam, modes=3))
    out = run(korvu_cli, ["modes", "--seed", "1700000000", "--modes", "3"], tmp_path)
    assert out == (f"coherent fraction: {modes.coherent_fraction:g}\n"
                   f"flux density at the centre: {modes.flux_density_centre:g} ph/s/0.1%bw/mm^2\n"
                   f"flux: {modes.flux:g} ph/s/0.1%bw\ncoherent flux: {modes.coherent_flux:g} ph/s/0.1%bw\n")
    assert modes.profiles.shape == (3, 12) and modes.mu is None
    assert (tmp_path / "outputSummary.txt").read_text() == summary(modes.measures, modes)
    assert modes.measures["coherent_fraction"] == modes.coherent_fraction and modes.measures["modes_kept"] == 3

    # The count by occupation and every solver: the same modes within their residuals.
    by_occupation = {}
    for solver in ("dense", "randomized", "krylov-schur"):
        by_occupation[solver] = korvu.run(korvu.RunRequest(inputs, kind="modes", beam=beam, modes="auto",
                                                           solver=solver, residual_tolerance=1e-9))
        assert by_occupation[solver].solver == solver and max(by_occupation[solver].residuals) <= 1e-9
    dense = by_occupation["dense"]
    assert sum(dense.occupations) >= 0.99 > sum(dense.occupations[:-1])
    for solver in ("randomized", "krylov-schur"):
        assert len(by_occupation[solver].eigenvalues) == len(dense.eigenvalues)
        assert np.allclose(by_occupation[solver].eigenvalues, dense.eigenvalues, rtol=0, atol=1e-8 * dense.eigenvalues[0])
        assert by_occupation[solver].solver_iterations > 0
    assert korvu.RunRequest(inputs, kind="modes", modes="auto").modes == "auto"
    assert cut.measures is None

    # The beam was used as it is, not copied into another form or drawn again.
    assert np.array_equal(beam.reduced(), before) and beam.seed == 1700000000


def test_a_request_is_the_convenience_and_runs_again_to_the_same_bits():
    inputs = korvu.Inputs(nmc=2000, mesh_size=16)
    request = korvu.RunRequest(inputs, kind="length", seed=1234)
    first, second = korvu.run(request), korvu.run(request)
    convenience = korvu.coherence_length(inputs, beam=korvu.sample_beam(inputs, seed=1234))
    assert first.length == second.length == float(convenience)
    assert np.array_equal(first.mu, convenience.mu) and np.array_equal(first.cross, convenience.cross)
    assert first.as_dict().keys() == convenience.fields().keys()
    assert (first.seed, request.kind, request.seed, request.beam) == (1234, "length", 1234, None)


def test_quadrature_reports_its_method_in_the_log_sections():
    result = korvu.run(korvu.RunRequest(korvu.Inputs(mesh_size=8), method="quadrature", tolerance=1e-5))
    assert (result.seed, result.particles, result.errors) == (None, 0, None)
    assert result.log_sections == ["", "/********** METHOD **********/", " METHOD: quadrature", " TOLERANCE: 1e-05"]


EBS_LIKE = dict(gamma=11741.707101355101, k=1.68, period_num=111, period_len=18.0, harmonic=1, sigmax=27.2,
                sigmaxp=5.2, sigmay=3.4, sigmayp=1.4, energy_spread=0.00089, z=30.0)


def test_a_mesh_that_truncates_warns_and_the_auto_mesh_holds_the_beam(tmp_path, korvu_cli):
    # 16 um of a footprint of 204.1 um rms: 16 / 204.1 / sqrt(2 pi) = 3.13 %.
    inputs = korvu.Inputs(nmc=3000, mesh_size=16, plane="VER", **EBS_LIKE)
    with pytest.warns(UserWarning, match="^the mesh holds 3.13 % of the beam's intensity along y; .*"
                                         r"\(mesh='auto' holds the beam\)$"):
        window = korvu.modes(inputs, beam=korvu.sample_beam(inputs, seed=5), count=3)
    assert len(window.warnings) == 1 and window.measures["intensity_on_mesh_y"] < 0.99
    assert "intensity_on_mesh_x" not in window.measures

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        whole = korvu.run(korvu.RunRequest(inputs, kind="modes", seed=5, modes=3, mesh="auto", tolerance=1e-3))
    assert whole.warnings == [] and whole.measures["intensity_on_mesh_y"] > 0.9999
    assert whole.measures["pixel_over_coherence_width_y"] <= 0.25
    assert whole.inputs.mesh_y == len(whole.y) and whole.inputs.mesh_y % 2 == 1
    assert whole.y[len(whole.y) // 2] == 0.0  # the observer at the centre
    # korvu prints the mesh it chose and gives the same modes.
    write_config(tmp_path, nmc=3000, mesh_size=16, plane="VER", **EBS_LIKE)
    out = run(korvu_cli, ["modes", "--seed", "5", "--modes", "3", "--mesh", "auto", "--tolerance", "1e-3"], tmp_path)
    assert out.splitlines()[:2] == [f"mesh: {whole.inputs.mesh_y} points, pixel {whole.inputs.pixel_y:g} um",
                                    f"coherent fraction: {whole.coherent_fraction:g}"]
    assert (tmp_path / "outputModes.txt").read_text().splitlines()[0].split("\t")[1] == \
        f"{whole.occupations[0]:g}"


def test_projected_monte_carlo_modes_are_those_of_the_korvu_program(tmp_path, korvu_cli):
    write_config(tmp_path, mesh_size=16, pixel_size=1.0, plane="HOR", nmc=500)
    inputs = korvu.Inputs(mesh_size=16, pixel_size=1.0, plane="HOR", nmc=500, mesh_y=5, pixel_y=3.0)
    modes = korvu.run(korvu.RunRequest(inputs, kind="modes", seed=77, modes=3, projected=True))
    out = run(korvu_cli, ["modes", "--seed", "77", "--modes", "3", "--projected", "--set", "MESH_Y=5", "--set",
                          "PIXEL_Y=3"], tmp_path)
    assert out.splitlines()[0] == f"coherent fraction: {modes.coherent_fraction:g}"
    assert (tmp_path / "outputSummary.txt").read_text() == summary(modes.measures, modes)
    assert modes.measures["projected_over_y"] is True and "intensity_on_mesh_y" in modes.measures
    assert " DENSITY: projected over Y (summed over the fields of 16 x 5 points, pixel 1 x 3 um)" in \
        modes.log_sections
    line = korvu.modes(inputs, beam=korvu.sample_beam(inputs, seed=77), count=3)
    assert "projected_over_y" not in line.measures and line.flux < modes.flux
    projected = korvu.modes(inputs, beam=korvu.sample_beam(inputs, seed=77), count=3, projected=True)
    assert np.array_equal(projected.occupations, modes.occupations)
    korvu.save(projected, tmp_path / "projected.h5")
    assert korvu.load(tmp_path / "projected.h5").measures == projected.measures


def test_a_rectangular_map_has_the_arrays_and_the_file_of_its_axes(tmp_path, korvu_cli):
    values = dict(plane="2D", reference_point="OBS_POINT", mesh_size=4, mesh_x=5, pixel_x=3.0, mesh_y=3,
                  pixel_y=40.0)
    result = korvu.coherence_map(korvu.Inputs(**values), method="quadrature")
    assert result.mu.shape == (5, 3) and result.cross.shape == (5, 3)
    assert list(result.x) == [-6.0, -3.0, 0.0, 3.0, 6.0] and list(result.y) == [-40.0, 0.0, 40.0]
    write_config(tmp_path, plane="2D", reference_point="OBS_POINT", mesh_size=4)  # the files' fixed pairs
    run(korvu_cli, ["map", "--method", "quadrature", "--set", "MESH_X=5", "--set", "PIXEL_X=3", "--set", "MESH_Y=3",
                    "--set", "PIXEL_Y=40"], tmp_path)
    assert (tmp_path / "outputCoherence2D.txt").read_text() == \
        lines(np.repeat(result.x, 3), np.tile(result.y, 5), result.mu.ravel())
    korvu.save(result, tmp_path / "map.h5")
    back = korvu.load(tmp_path / "map.h5")
    assert back.mu.shape == (5, 3) and np.array_equal(back.mu, result.mu) and np.array_equal(back.y, result.y)


def test_quadrature_modes_are_those_of_the_korvu_program(tmp_path, korvu_cli):
    write_config(tmp_path, mesh_size=24, pixel_size=1.0, plane="HOR")
    inputs = korvu.read_config(tmp_path)
    for projected in (False, True):
        modes = korvu.run(korvu.RunRequest(inputs, kind="modes", method="quadrature", modes=3, projected=projected))
        convenience = korvu.modes(inputs, count=3, method="quadrature", projected=projected)
        assert np.array_equal(convenience.occupations, modes.occupations)
        out = run(korvu_cli, ["modes", "--method", "quadrature", "--modes", "3"] + (["--projected"] if projected else []),
                  tmp_path)
        assert out.splitlines()[0] == f"coherent fraction: {modes.coherent_fraction:g}"
        assert (tmp_path / "outputSummary.txt").read_text() == summary(modes.measures, modes)
        assert (modes.method, modes.seed, modes.solver) == ("quadrature", None, "dense")
        assert (" DENSITY: projected over Y" if projected else " DENSITY: on the mesh") in modes.log_sections
        assert list(modes.occupations) == sorted(modes.occupations, reverse=True)
