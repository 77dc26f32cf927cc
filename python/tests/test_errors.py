"""Every failure is a korvu.Error (a ValueError) with its exact message; the
interpreter goes on."""

import os
import warnings

import numpy as np
import pytest

import korvu

KEYS = ("gamma k period_num period_len harmonic sigmax sigmaxp sigmay sigmayp energy_spread nmc current mesh_size "
        "pixel_size z lambda_obs plane reference_point x0 y0 photon_energy mesh_x mesh_y pixel_x pixel_y")
SMALL = korvu.Inputs(nmc=200, mesh_size=8)


def beam(rows=100, **changes):
    array = np.full((rows, 5), 1e-6)
    for row, value in changes.items():
        array[int(row[1:])] = value
    return array


def assign(key, value):
    inputs = korvu.Inputs()
    setattr(inputs, key, value)


CASES = [
    # the inputs: the files' acceptance, the source "Inputs"
    (lambda: korvu.Inputs(nmc=1.5), "Invalid value for NMC in Inputs"),
    (lambda: korvu.Inputs(nmc="1e6"), "Invalid value for NMC in Inputs"),
    (lambda: korvu.Inputs(mesh_size=256.0), "Invalid value for MESH_SIZE in Inputs"),
    (lambda: korvu.Inputs(period_num=2**31), "Invalid value for PERIOD_NUM in Inputs"),
    (lambda: korvu.Inputs(gamma=float("nan")), "Invalid value for GAMMA in Inputs"),
    (lambda: korvu.Inputs(z=float("inf")), "Invalid value for Z in Inputs"),
    (lambda: korvu.Inputs(k="1.5 "), "Invalid value for K in Inputs"),
    (lambda: korvu.Inputs(x0=True), "Invalid value for X0 in Inputs"),
    (lambda: korvu.Inputs(y0=None), "Invalid value for Y0 in Inputs"),
    (lambda: korvu.Inputs(sigmax=[1.0]), "Invalid value for SIGMAX in Inputs"),
    (lambda: korvu.Inputs(plane="2d"), "Invalid variable PLANE"),
    (lambda: korvu.Inputs(reference_point=1), "Invalid variable REFERENCE POINT"),
    (lambda: korvu.Inputs(lambda_obs=0.1, foo=1), "Unknown configuration key foo (keys: " + KEYS + ")"),
    (lambda: korvu.Inputs(NMC=5), "Unknown configuration key NMC (keys: " + KEYS + ")"),
    (lambda: assign("harmonic", "x"), "Invalid value for HARMONIC in Inputs"),
    (lambda: assign("plane", "VERT"), "Invalid variable PLANE"),
    (lambda: korvu.Inputs(harmonic=6).derived, "Invalid harmonic number (even)"),
    (lambda: korvu.read_config("/nonexistent"), "Unable to open /nonexistent/__configUndulator.txt"),
    # the computations: the korvu program's checks and the core's
    (lambda: korvu.coherence_cut(korvu.Inputs(plane="2D"), beam=beam()),
     "Invalid variable PLANE for function coherence1D "
     "(coherence_cut and coherence_length need plane HOR or VER; use coherence_map)"),
    (lambda: korvu.coherence_length(korvu.Inputs(mesh_size=0), beam=beam()), "Invalid variable MESH_SIZE"),
    (lambda: korvu.coherence_map(korvu.Inputs(mesh_size=46341), beam=beam()), "Invalid variable MESH_SIZE"),
    (lambda: korvu.coherence_cut(korvu.Inputs(harmonic=4)), "Invalid harmonic number (even)"),
    (lambda: korvu.coherence_cut(SMALL, beam=beam(), method="quadrature"),
     "method='quadrature' averages over the Gaussian beam of the inputs and takes no beam"),
    (lambda: korvu.coherence_map(SMALL, method="quadrature", errors=True),
     "errors=True gives the Monte Carlo errors; the quadrature has none beyond its tolerance"),
    (lambda: korvu.coherence_cut(SMALL, method="quadrature", tolerance=0), "Invalid variable TOLERANCE"),
    (lambda: korvu.coherence_cut(SMALL, tolerance="small"), "Invalid variable TOLERANCE"),
    (lambda: korvu.coherence_cut(SMALL, method="exact"), "Invalid method 'exact' (mc or quadrature)"),
    (lambda: korvu.coherence_length(SMALL, method="quadrature", field="planar"),
     "method='quadrature' averages the sinc field over the Gaussian beam and takes no field='planar'"),
    (lambda: korvu.coherence_cut(SMALL, field="Planar"), "Invalid field 'Planar' (sinc or planar)"),
    (lambda: korvu.modes(SMALL, field=None), "Invalid field None (sinc or planar)"),
    (lambda: korvu.coherence_cut(SMALL, beam=beam(31), errors=True), "Invalid variable NMC"),
    (lambda: korvu.coherence_cut(korvu.Inputs(nmc=-1, mesh_size=8)), "Invalid variable NMC"),
    (lambda: korvu.coherence_cut("inputs"), "Invalid inputs: expected a korvu.Inputs"),
    (lambda: korvu.modes(SMALL, beam=beam(), count=0), "Invalid variable MODES"),
    (lambda: korvu.modes(korvu.Inputs(mesh_size=46341, plane="2D"), beam=beam()),
     "Invalid variable MESH_SIZE (a mode mesh holds at most 2147483647 points)"),
    (lambda: korvu.modes(korvu.Inputs(mesh_x=-2, plane="HOR"), beam=beam()), "Invalid variable MESH_X"),
    (lambda: korvu.modes(korvu.Inputs(pixel_y=-1.0), beam=beam()),
     "Invalid input PIXEL_Y: the pixel must be positive (0: PIXEL_SIZE)"),
    (lambda: korvu.modes(SMALL, mesh="fine"), "Invalid mesh 'fine' (inputs or auto)"),
    (lambda: korvu.modes(SMALL, mesh="auto", tolerance=-1), "Invalid variable TOLERANCE"),
    (lambda: korvu.run(korvu.RunRequest(SMALL, kind="cut", mesh="auto")),
     "mesh='auto' chooses the mesh of the modes; cut, map and length take the inputs' mesh"),
    (lambda: korvu.modes(SMALL, beam=np.array([[1e-6, 2e-6, -1e-6, 1e-6, 1e-3]]), mesh="auto"),
     "mesh='auto' sizes the mesh from the beam's second moments; a beam of one particle has none (give "
     "MESH_X, PIXEL_X, ... instead)"),
    (lambda: korvu.modes(SMALL, beam=beam(), count=9),
     "Invalid variable MODES (the mode mesh has 8 points: at most 8 modes)"),
    (lambda: korvu.modes(SMALL, beam=beam(), count="all"), "Invalid variable MODES"),
    (lambda: korvu.modes(SMALL, beam=beam(), count=2, solver="lanczos"),
     "Invalid solver lanczos (automatic, dense, randomized, krylov-schur)"),
    (lambda: korvu.modes(SMALL, beam=beam(), count=2, solver=None),
     "Invalid solver None (automatic, dense, randomized, krylov-schur)"),
    (lambda: korvu.modes(SMALL, beam=beam(), count=2, residual_tolerance=0),
     "Invalid residual tolerance 0 (it must be positive)"),
    (lambda: korvu.modes(SMALL, beam=beam(), count=2, residual_tolerance="tight"),
     "Invalid residual tolerance nan (it must be positive)"),
    (lambda: korvu.coherence_cut(SMALL, beam=beam(), progress=lambda done, total: False), "Interrupted"),
    (lambda: korvu.coherence_cut(SMALL, beam=beam(), progress=5),
     "Invalid progress: expected None or a callable taking (done, total)"),
    # requests: made, validated, run
    (lambda: korvu.RunRequest(SMALL, kind="scan"), "Invalid kind 'scan' (cut, map, length or modes)"),
    (lambda: korvu.RunRequest(SMALL, kind="cut", beam=beam(), seed=5),
     "Invalid seed: only a sampled beam (beam=None) takes a seed"),
    (lambda: korvu.RunRequest(SMALL, seed=-1), "Invalid seed: expected a whole number from 0 to 4294967295"),
    (lambda: korvu.RunRequest(SMALL, kind="map", projected=True).validate(),
     "projected=True gives the modes of the projected density of a line"),
    (lambda: korvu.modes(korvu.Inputs(plane="2D", mesh_size=4), method="quadrature", projected=True),
     "The projected density is that of a line (PLANE HOR or VER)"),
    (lambda: korvu.modes(korvu.Inputs(plane="2D", mesh_size=4), projected=True),
     "The projected density is that of a line (PLANE HOR or VER)"),
    (lambda: korvu.RunRequest(SMALL, kind="modes", errors=True).validate(),
     "errors=True gives the errors of cut, map and length; the modes have none"),
    (lambda: korvu.RunRequest(korvu.Inputs(plane="2D"), kind="length").validate(),
     "Invalid variable PLANE for function coherence1D "
     "(coherence_cut and coherence_length need plane HOR or VER; use coherence_map)"),
    (lambda: korvu.RunRequest("inputs").validate(), "Invalid inputs: expected a korvu.Inputs"),
    (lambda: korvu.run(korvu.RunRequest(SMALL, method="quadrature", tolerance=-1)), "Invalid variable TOLERANCE"),
    (lambda: korvu.run(korvu.RunRequest(SMALL), progress=3),
     "Invalid progress: expected None or a callable taking (done, total)"),
    # the beams
    (lambda: korvu.coherence_cut(SMALL, beam=np.zeros((10, 4))), "Invalid beam array: shape must be (n, 5), got (10, 4)"),
    (lambda: korvu.coherence_cut(SMALL, beam=np.zeros(5)), "Invalid beam array: shape must be (n, 5), got (5,)"),
    (lambda: korvu.coherence_map(SMALL, beam=np.zeros((2, 5, 1))), "Invalid beam array: shape must be (n, 5), got (2, 5, 1)"),
    (lambda: korvu.coherence_cut(SMALL, beam=np.zeros((3, 5), complex)),
     "Invalid beam array: dtype must be real numbers, got complex128"),
    (lambda: korvu.modes(SMALL, beam=np.zeros((3, 5), bool)), "Invalid beam array: dtype must be real numbers, got bool"),
    (lambda: korvu.coherence_cut(SMALL, beam=beam(r7=np.nan)), "Invalid beam array: non-finite value in row 7"),
    (lambda: korvu.coherence_cut(SMALL, beam=beam(r0=-np.inf)), "Invalid beam array: non-finite value in row 0"),
    (lambda: korvu.coherence_cut(SMALL, beam=np.zeros((0, 5))), "Invalid variable NMC"),
    (lambda: korvu.coherence_cut(SMALL, beam=[[0.0] * 5]),
     "Invalid beam: expected None, a korvu.Beam or a NumPy array of shape (n, 5)"),
    (lambda: korvu.Beam(np.zeros((2, 6)), SMALL), "Invalid beam array: shape must be (n, 5), got (2, 6)"),
    (lambda: korvu.sample_beam(SMALL, seed=-1), "Invalid seed: expected a whole number from 0 to 4294967295"),
    (lambda: korvu.sample_beam(SMALL, seed=2**32), "Invalid seed: expected a whole number from 0 to 4294967295"),
    (lambda: korvu.sample_beam(SMALL, seed=1.0), "Invalid seed: expected a whole number from 0 to 4294967295"),
    (lambda: korvu.sample_beam(korvu.Inputs(nmc=-3)), "Invalid variable NMC"),
    (lambda: korvu.read_beam("/nonexistent/beam.txt", SMALL), "Unable to open /nonexistent/beam.txt"),
    # inputs beyond the range of the computation, by name; what cannot be held or would take hours
    (lambda: korvu.coherence_cut(korvu.Inputs(nmc=200, mesh_size=8, z=0)),
     "Invalid input Z: the reduced distance Z / undulator length must not be zero and in magnitude within "
     "1e-50 .. 1e50"),
    (lambda: korvu.coherence_map(korvu.Inputs(nmc=200, mesh_size=8, lambda_obs=0)),
     "Invalid input LAMBDA_OBS: the observed wavelength and frequency must be positive and within 1e-50 .. 1e50"),
    (lambda: korvu.coherence_map(korvu.Inputs(nmc=200, mesh_size=8, current=0)),
     "Invalid input CURRENT: the beam current must be positive and at most 1e50 A"),
    (lambda: korvu.modes(korvu.Inputs(nmc=200, mesh_size=8, current=-1), count=2),
     "Invalid input CURRENT: the beam current must be positive and at most 1e50 A"),
    (lambda: korvu.coherence_length(korvu.Inputs(nmc=200, mesh_size=8, period_num=0)),
     "Invalid input PERIOD_NUM: the undulator length must be positive and within 1e-50 .. 1e50"),
    (lambda: korvu.modes(korvu.Inputs(nmc=200, mesh_size=8, gamma=0), count=2),
     "Invalid input GAMMA: the wavelength of the first harmonic must be positive and within 1e-50 .. 1e50"),
    (lambda: korvu.coherence_cut(korvu.Inputs(nmc=200, mesh_size=8, harmonic=-1)),
     "Invalid input HARMONIC: the harmonic must be odd and positive"),
    (lambda: korvu.coherence_cut(korvu.Inputs(nmc=200, mesh_size=8, x0=1e308), beam=beam()),
     "Invalid input X0: the observation point is beyond the range of the far field"),
    (lambda: korvu.coherence_cut(korvu.Inputs(nmc=200, mesh_size=8, k=1e308), field="planar"),
     "Invalid input K: the wavelength of the first harmonic must be positive and within 1e-50 .. 1e50"),
    (lambda: korvu.coherence_cut(korvu.Inputs(mesh_size=16, gamma=1e308), method="quadrature"),
     "Invalid input GAMMA: the wavelength of the first harmonic must be positive and within 1e-50 .. 1e50"),
    (lambda: korvu.coherence_length(korvu.Inputs(nmc=200, mesh_size=8, pixel_size=-1)),
     "Invalid input PIXEL_SIZE: the pixel must be positive"),
    (lambda: korvu.modes(korvu.Inputs(nmc=200, mesh_size=8, pixel_size=0), count=2),
     "Invalid input PIXEL_SIZE: the pixel must be positive"),
    (lambda: korvu.coherence_map(korvu.Inputs(mesh_size=20000, plane="2D"), method="quadrature"),
     "Unable to allocate quadrature memory"),
    (lambda: korvu.coherence_cut(korvu.Inputs(mesh_size=1), method="quadrature", tolerance=1e-300),
     "Quadrature did not reach the tolerance 1e-300 in 6 refinements"),
    (lambda: korvu.modes(korvu.Inputs(mesh_size=128, plane="2D"), beam=beam(), count=16384),
     "Invalid variable MODES (16384 modes of 16384 points need a subspace of 16384 vectors: 21.5 GB and about "
     "2.1e+10 operations per particle of the beam; beyond 1024 points at most 2043 modes)"),
    (lambda: korvu.coherence_cut(SMALL, beam=beam(r3=1e150)),
     "Invalid beam array: value of magnitude 1e150 or more in row 3"),
    (lambda: korvu.coherence_cut(SMALL, beam=beam(r0=-1e300)),
     "Invalid beam array: value of magnitude 1e150 or more in row 0"),
    (lambda: korvu.read_beam("/dev/zero", SMALL), "Unable to open /dev/zero (not a regular file)"),
    (lambda: korvu.save(object(), "/nonexistent/x.h5"),
     "Invalid result: expected a result of korvu (kind cut, map, length or modes)"),
]


@pytest.mark.parametrize("call, message", CASES)
def test_failures_raise_korvu_error_with_the_message(call, message):
    with pytest.raises(korvu.Error) as raised:
        call()
    assert str(raised.value) == message
    assert isinstance(raised.value, ValueError) and type(raised.value).__module__ == "korvu"


def test_a_word_or_an_incomplete_record_in_a_beam_file(tmp_path):
    (tmp_path / "bad.txt").write_text("1 2 3 4 5\n6 7 x 9 10\n")
    (tmp_path / "short.txt").write_text("1 2 3 4 5 6\n")
    for name in ("bad.txt", "short.txt"):
        with pytest.raises(korvu.Error, match=f"^Invalid phase space file {tmp_path / name}$"):
            korvu.read_beam(tmp_path / name, SMALL)


def test_an_exception_of_the_progress_callable_stops_the_computation():
    def progress(done, total):
        raise RuntimeError(f"stop at {done} of {total}")
    with pytest.raises(RuntimeError, match="^stop at"):
        korvu.coherence_map(SMALL, beam=beam(), progress=progress)
    assert korvu.coherence_cut(SMALL, beam=beam()).mu.shape == (8,)


CONVERSION = """
import resource, numpy as np, korvu
resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
# 10^8 rows of float32 held in 20 bytes: the conversion to doubles needs 4 GB.
rows = np.broadcast_to(np.zeros(5, dtype=np.float32), (10**8, 5))
try:
    korvu.coherence_cut(korvu.Inputs(mesh_size=4), beam=rows)
except korvu.Error as error:
    print(error)
"""


def test_a_beam_array_that_cannot_be_converted_is_korvu_error():
    """Once pybind11's "Internal error: pybind11::error_already_set" (a
    RuntimeError): the copy into doubles that the process cannot hold."""
    import os, subprocess, sys
    run = subprocess.run([sys.executable, "-c", CONVERSION], capture_output=True, text=True,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert (run.returncode, run.stdout) == (0, "Unable to allocate phase space memory\n"), run.stderr
    converted = korvu.coherence_cut(SMALL, beam=np.asfortranarray(beam(200)).astype(np.float32))
    assert np.array_equal(converted.mu, korvu.coherence_cut(SMALL, beam=beam(200).astype(np.float32)
                                                            .astype(np.float64)).mu)


def test_a_beam_file_that_is_not_regular_or_holds_values_beyond_range(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with pytest.raises(korvu.Error, match=f"^Unable to open {fifo} \\(not a regular file\\)$"):
        korvu.read_beam(fifo, SMALL)
    large = tmp_path / "large.txt"
    large.write_text("0 0 0 0 0\n0 0 0 0 2e150\n")
    with pytest.raises(korvu.Error) as raised:
        korvu.read_beam(large, SMALL)
    assert str(raised.value) == f"Invalid phase space file {large} (record 2: a value of magnitude 1e150 or more)"


def test_z_near_the_undulator_warns_and_the_log_says_so():
    inputs = korvu.Inputs(nmc=200, mesh_size=8, z=0.5)
    warning = ("Z is 0.25161 times the undulator length (1.9872 m); the far field holds for Z much larger than it "
               "(here less than 10 times)")
    with pytest.warns(UserWarning) as caught:
        result = korvu.run(korvu.RunRequest(inputs, kind="cut", seed=3))
    assert [str(w.message) for w in caught] == [warning]
    assert result.log_sections == ["", "/********** WARNINGS **********/", " " + warning]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        korvu.run(korvu.RunRequest(korvu.Inputs(nmc=200, mesh_size=8), kind="cut", seed=3))


def test_the_quadrature_reports_within_each_level_and_stops_within_it():
    """Ctrl-C arrives through the progress callable: a refusal at the first report of the fourth level ends the
    run there. Level L of the rule has at least 4^L / 2 blocks of 1024 nodes, each one report."""
    pairs = 16
    per_level = {}

    def progress(done, total):
        assert total == 7 * pairs
        level = (done - 1) // pairs
        per_level[level] = per_level.get(level, 0) + 1
        return level < 3

    with pytest.raises(korvu.Error, match="^Interrupted$"):
        korvu.coherence_cut(korvu.Inputs(mesh_size=pairs), method="quadrature", tolerance=1e-300, progress=progress)
    assert sorted(per_level) == [0, 1, 2, 3]
    assert per_level[3] == 1
    for level in (1, 2):
        assert per_level[level] >= 4 ** level // 2
