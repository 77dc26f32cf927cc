"""korvu.Inputs: the keys, the defaults, what a value becomes, read_config."""

import copy
import math
import pickle

import numpy as np
import pytest

import korvu
from conftest import REPO, write_config


def test_the_keys_are_the_programs_keys_in_lower_case(korvu_cli):
    import subprocess
    help_text = subprocess.run([str(korvu_cli), "--help"], capture_output=True, text=True).stdout
    footer = help_text.split("Configuration keys for --set:")[1].split()
    assert korvu.Inputs.keys() == [key.lower() for key in footer] == [k.lower() for k in korvu._korvu._config_keys()]
    assert list(korvu.Inputs().to_dict()) == korvu.Inputs.keys()


def test_the_defaults_are_the_shipped_configuration_files():
    assert korvu.Inputs() == korvu.read_config(REPO / "inputs")
    assert korvu.Inputs().to_dict() == {
        "gamma": 5831.714527050142, "k": 1.5589204391640006, "period_num": 92, "period_len": 21.6,
        "harmonic": 7, "sigmax": 130.0, "sigmaxp": 48.0, "sigmay": 6.0, "sigmayp": 5.0,
        "energy_spread": 0.00105, "nmc": 1000000, "current": 0.2, "mesh_size": 256, "pixel_size": 1.0, "z": 33.0,
        "lambda_obs": -1.0, "plane": "VER", "reference_point": "MID_POINT", "x0": 0.0, "y0": 0.0,
        "photon_energy": -1.0, "mesh_x": 0, "mesh_y": 0, "pixel_x": 0.0, "pixel_y": 0.0,
    }


@pytest.mark.parametrize("key, value, stored", [
    ("gamma", 6000.25, 6000.25),
    ("gamma", "6.00025e3", 6000.25),            # text as in the files
    ("k", 2, 2.0),                              # an int for a real
    ("energy_spread", np.float32(1e-3), float(np.float32(1e-3))),
    ("z", 0.1 + 0.2, 0.1 + 0.2),                # every bit of the double
    ("nmc", np.int64(4096), 4096),
    ("nmc", "-12", -12),                        # the files accept it; a computation refuses it
    ("harmonic", 2**31 - 1, 2**31 - 1),
    ("plane", "2D", "2D"),
    ("reference_point", "OBS_POINT", "OBS_POINT"),
])
def test_a_value_is_stored_as_the_files_would_store_its_text(key, value, stored):
    inputs = korvu.Inputs(**{key: value})
    assert getattr(inputs, key) == stored and type(getattr(inputs, key)) is type(stored)
    other = korvu.Inputs()
    setattr(other, key, value)
    assert other == inputs


def test_read_config_reads_a_directory_of_files(tmp_path):
    values = dict(gamma=4000.5, nmc=123, plane="HOR", reference_point="OBS_POINT", x0=-2.5, lambda_obs=0.1)
    write_config(tmp_path, **values)
    inputs = korvu.read_config(tmp_path)
    assert {key: getattr(inputs, key) for key in values} == values
    assert korvu.read_config(str(tmp_path)) == inputs


def test_derived_parameters_by_hand():
    inputs = korvu.Inputs(lambda_obs=0.1)
    d = inputs.derived
    lambda1 = 21.6e6 * (1 + 1.5589204391640006**2 / 2) / (2 * 5831.714527050142**2)  # nm
    omega = 2 * math.pi * 299792458.0 / 0.1e-9
    length = 92 * 21.6e-3
    assert d["lambda1"] == pytest.approx(lambda1, rel=1e-14)
    assert d["lambda_res"] == pytest.approx(lambda1 / 7, rel=1e-14)
    assert d["lambda_obs"] == 0.1
    assert d["detuning"] == pytest.approx(lambda1 / 7 / 0.1 - 1, rel=1e-12)
    assert d["scaling_transverse"] == pytest.approx(math.sqrt(length * 299792458.0 / omega) * 1e6, rel=1e-14)
    assert d["hat_z"] == pytest.approx(33.0 / length, rel=1e-15)
    assert d["hat_nx"] == pytest.approx(130.0**2 / d["scaling_transverse"]**2, rel=1e-14)
    assert d["hat_c"] == pytest.approx(2 * math.pi * 92 * 7 * d["detuning"], rel=1e-14)
    assert d["photon_energy_res"] == pytest.approx(6.582119569e-22 * omega * (0.1 / (lambda1 / 7)) * 1e3, rel=1e-13)
    assert list(d) == ["undulator_length", "lambda1", "omega1", "photon_energy1", "lambda_res", "omega_res",
                       "photon_energy_res", "lambda_obs", "omega_obs", "photon_energy_obs", "detuning",
                       "scaling_transverse", "scaling_angular", "scaling_energy", "hat_z", "hat_c", "hat_nx",
                       "hat_ny", "hat_dx", "hat_dy", "hat_energy_spread"]


def test_inputs_copy_pickle_and_compare():
    inputs = korvu.Inputs(nmc=5, plane="2D", gamma=1234.5)
    pickled = [pickle.loads(pickle.dumps(inputs, protocol)) for protocol in range(pickle.HIGHEST_PROTOCOL + 1)]
    for other in [inputs.copy(), copy.copy(inputs), copy.deepcopy(inputs), eval(repr(inputs))] + pickled:
        assert other == inputs and other is not inputs
    changed = inputs.copy()
    changed.nmc = 6
    assert changed != inputs and inputs.nmc == 5
