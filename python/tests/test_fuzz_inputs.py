"""korvu.Inputs(**kw) and attribute assignment under a few thousand random
values of every kind (a fixed seed: the same cases every run): only
korvu.Error may escape, never with an internal error's text; a refused
value leaves the inputs as they were; an accepted value is what it should
be (a float bit for bit, an int exactly, a word as given), and the plain
kinds are accepted or refused by the documented rule.
"""

import fractions
import math
import random
import struct

import numpy as np
import pytest

import korvu

SEED = 20261225
CASES = 3000

WORDS = {"plane": ("HOR", "VER", "2D"), "reference_point": ("MID_POINT", "OBS_POINT")}
INTEGER_KEYS = {"period_num", "harmonic", "nmc", "mesh_size", "mesh_x", "mesh_y"}
KEYS = korvu.Inputs.keys()
INT32 = (-2**31, 2**31 - 1)


class Raises:
    """An object whose conversions raise."""

    def __index__(self):
        raise ZeroDivisionError("index")

    def __float__(self):
        raise ValueError("float")

    def __str__(self):
        raise RuntimeError("str")


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def random_text(rng):
    alphabet = "0123456789+-.eEinfaxXpP _,\t\n\x00HORVEDMID_POINTOBShor\u00e9\u2212"
    pieces = [
        lambda: "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 12))),
        lambda: repr(rng.uniform(-1e6, 1e6)),
        lambda: str(rng.randint(-2**40, 2**40)),
        lambda: rng.choice(["inf", "-inf", "nan", "1e400", "-1e-400", "4.9e-324", "0x10", "1_000", " 5", "5 ",
                            "", "+7", "-0", "1e", ".5", "5.", "--1", "1,5", "\u0661"]),
        lambda: rng.choice(sum(WORDS.values(), ())) + rng.choice(["", "", " ", "\x00x", "_", "h"]),
    ]
    return rng.choice(pieces)()


def random_value(rng):
    kinds = [
        lambda: random_text(rng),
        lambda: rng.choice([0.0, -0.0, math.inf, -math.inf, math.nan, 5e-324, 1.7976931348623157e308,
                            rng.uniform(-1e3, 1e3), rng.random() * 10.0 ** rng.randint(-320, 308)]),
        lambda: rng.choice([0, 1, -1, INT32[0], INT32[1], INT32[0] - 1, INT32[1] + 1, 10**400,
                            rng.randint(-2**70, 2**70), rng.randint(-1000, 1000)]),
        lambda: rng.choice([True, False, None, b"5", bytearray(b"HOR"), [1.0], (2,), {"a": 1}, 1 + 2j,
                            fractions.Fraction(1, 3), Index(rng.randint(-2**40, 2**40)), object()]),
        lambda: rng.choice([np.float64(rng.uniform(-10, 10)), np.float32(0.1), np.int64(rng.randint(-2**40, 2**40)),
                            np.int8(-3), np.uint64(2**63), np.float64("nan"),
                            np.longdouble(1.5)]),
    ]
    return rng.choice(kinds)()


def bits(x):
    return struct.pack("<d", x)


def snapshot(inputs):
    return {k: (bits(v) if isinstance(v, float) else v) for k, v in inputs.to_dict().items()}


def expected_outcome(key, value):
    """(accepted, stored) for the plain kinds, None for the others."""
    if type(value) is float:
        if key in WORDS:
            return None
        if key in INTEGER_KEYS:
            return (False, None)
        return (math.isfinite(value), value)
    if type(value) is int:
        if key in WORDS:
            return None
        if key in INTEGER_KEYS:
            return (INT32[0] <= value <= INT32[1], value)
        try:
            as_float = float(value)
        except OverflowError:
            return (False, None)
        return (math.isfinite(as_float), as_float)
    if type(value) is str and key in WORDS and "\x00" not in value:
        return (value in WORDS[key], value)
    if type(value) is bool and key not in WORDS:
        return (False, None)
    return None


def check_one(inputs, key, value, where):
    before = snapshot(inputs)
    try:
        setattr(inputs, key, value)
        accepted = True
    except korvu.Error as e:
        accepted = False
        assert "Internal error" not in str(e), (where, key, value, str(e))
    after = snapshot(inputs)
    if not accepted:
        assert after == before, (where, key, value)
    else:
        assert {k: v for k, v in after.items() if k != key} == {k: v for k, v in before.items() if k != key}
    expected = expected_outcome(key, value)
    if expected is not None:
        assert accepted == expected[0], (where, key, value)
        if accepted:
            stored = getattr(inputs, key)
            if isinstance(stored, float):
                assert bits(stored) == bits(expected[1]), (where, key, value, stored)
            else:
                assert stored == expected[1], (where, key, value, stored)


def test_random_values_raise_only_korvu_error_and_store_what_they_should():
    rng = random.Random(SEED)
    faults = []
    for case in range(CASES):
        inputs = korvu.Inputs()
        key = rng.choice(KEYS)
        value = random_value(rng)
        try:
            check_one(inputs, key, value, f"case {case}")
        except Exception as e:  # gathered, so that one run shows every kind of fault
            faults.append(f"{key}={value!r}: {type(e).__name__}: {e}")
    assert not faults, f"{len(faults)} of {CASES} cases:\n" + "\n".join(sorted(set(faults))[:40])


def test_random_keyword_sets_raise_only_korvu_error():
    rng = random.Random(SEED + 1)
    for case in range(CASES):
        kw = {}
        for _ in range(rng.randint(1, 4)):
            name = rng.choice(KEYS) if rng.random() < 0.9 else rng.choice(["GAMMA", "nmc_", "", "x", "plane "])
            kw[name] = random_value(rng)
        try:
            made = korvu.Inputs(**kw)
        except korvu.Error as e:
            assert "Internal error" not in str(e), (case, kw, str(e))
            continue
        # Accepted: every value as one assignment stores it (but a lambda_obs
        # given after photon_energy resets it: the one set last decides).
        names = list(kw)
        for name, value in kw.items():
            if name == "photon_energy" and "lambda_obs" in names[names.index(name):]:
                assert made.photon_energy == -1.0, (case, kw)
                continue
            one = korvu.Inputs()
            setattr(one, name, value)
            assert snapshot(one)[name] == snapshot(made)[name], (case, name, value)


# Values that today escape as another exception (a conversion that raises:
# an object's own __index__, __float__ or __str__, a numpy array, which
# claims __index__), or that are accepted: a word they only begin with, a
# numpy bool as the integer 1 (a Python bool is refused).
@pytest.mark.parametrize("key, value", [
    ("gamma", Raises()), ("nmc", Raises()), ("plane", Raises()),
    ("pixel_size", np.array(2.5)), ("mesh_size", np.array([1, 2])),
    ("plane", "2D\x00junk"), ("reference_point", "OBS_POINT\x00"),
    ("nmc", np.bool_(True)),
])
def test_conversion_failures_raise_korvu_error(key, value):
    inputs = korvu.Inputs()
    before = snapshot(inputs)
    try:
        setattr(inputs, key, value)
    except korvu.Error:
        assert snapshot(inputs) == before
        return
    raise AssertionError(f"{key}={value!r} was accepted as {getattr(inputs, key)!r}")
