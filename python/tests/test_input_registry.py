"""Every input reaches korvu.Inputs exactly once: its attribute, named as its
key in lower case, sets that key and nothing else, as the files would."""

import korvu
from conftest import REPO

FILES = ("__configUndulator.txt", "__configElectronBeam.txt", "__configObserver.txt")


def shipped_pairs():
    """(file, key, value) of the shipped configuration files, in reading order."""
    pairs = []
    for name in FILES:
        tokens = (REPO / "inputs" / name).read_text().split()
        pairs += [(name, tokens[i], tokens[i + 1]) for i in range(0, len(tokens) - 1, 2)]
    return pairs


def test_each_attribute_sets_its_key_and_only_it(tmp_path):
    pairs = shipped_pairs()
    assert korvu.Inputs.keys() == [key.lower() for _, key, _ in pairs]
    default = korvu.Inputs().to_dict()
    for changed in pairs:
        value = {"VER": "HOR", "MID_POINT": "OBS_POINT"}.get(changed[2], "3")
        directory = tmp_path / changed[1]
        directory.mkdir()
        for name in FILES:
            text = "".join(f"{key} {value if (f, key, v) == changed else v}\n" for f, key, v in pairs if f == name)
            (directory / name).write_text(text)
        attribute = changed[1].lower()
        from_keyword = korvu.Inputs(**{attribute: value})
        assert korvu.read_config(directory) == from_keyword
        assert {a for a, v in from_keyword.to_dict().items() if v != default[a]} == {attribute}
        assert getattr(korvu.Inputs, attribute).__doc__
