"""Shared helpers of the module's tests: the programs of the build, the
configuration files of a run directory, a small beam as a file and an array.

The programs: KORVU_CLI (the korvu program) and KORVU_EXAMPLES_DIR (the
example programs), set by CTest; by default those of build/.
"""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import korvu

REPO = pathlib.Path(__file__).resolve().parents[2]

# The files' keys in file order: three per file (undulator, electron beam, observer).
CONFIG_FILES = {
    "__configUndulator.txt": ("gamma", "k", "period_num", "period_len", "harmonic"),
    "__configElectronBeam.txt": ("sigmax", "sigmaxp", "sigmay", "sigmayp", "energy_spread", "nmc"),
    "__configObserver.txt": ("mesh_size", "pixel_size", "z", "lambda_obs", "plane", "reference_point", "x0", "y0"),
}


def _program(variable, default):
    path = pathlib.Path(os.environ.get(variable, default))
    if not path.exists():
        pytest.fail(f"{path} does not exist (build the programs, or set {variable})")
    return path


@pytest.fixture(scope="session")
def korvu_cli():
    return _program("KORVU_CLI", REPO / "build/apps/korvu/korvu")


@pytest.fixture(scope="session")
def examples_dir():
    return _program("KORVU_EXAMPLES_DIR", REPO / "build/examples")


def _text(value):
    return value if isinstance(value, str) else repr(value)  # repr: the same double when read back


def write_config(directory, **values):
    """The three configuration files of `values` (the rest: defaults) in `directory`."""
    settings = korvu.Inputs(**values).to_dict()
    for name, keys in CONFIG_FILES.items():
        text = "".join(f"{key.upper()} {_text(settings[key])}\n" for key in keys)
        (pathlib.Path(directory) / name).write_text(text)


def run(program, args, cwd):
    """Runs a program in `cwd`; its standard output (it must succeed)."""
    done = subprocess.run([str(program), *args], cwd=cwd, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.fixture(scope="session")
def beam_array():
    """3000 macro-particles of the default Gaussian beam in the file units."""
    sigmas = np.array([130e-6, 48e-6, 6e-6, 5e-6, 1.05e-3])
    return np.random.default_rng(20240601).standard_normal((3000, 5)) * sigmas


@pytest.fixture
def run_dir(tmp_path, beam_array):
    """A directory with beam.txt, the beam's numbers as a phase-space file (exactly: %.17g)."""
    np.savetxt(tmp_path / "beam.txt", beam_array, fmt="%.17g")
    return tmp_path


def pytest_sessionfinish(session, exitstatus):
    """A run that collects no test fails (pytest's exit code 5 would let CTest pass nothing)."""
    if exitstatus == pytest.ExitCode.NO_TESTS_COLLECTED:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED
