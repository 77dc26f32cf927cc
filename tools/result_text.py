"""Reading KORVU's text result files for the plot tools: numbers as the C++
stream writes them, LF or CRLF line ends, and messages that name the file and
the line of anything malformed."""

import re

# A number as the C++ stream writes it (%g style), or a non-finite value.
NUMBER = re.compile(
    r"[+-]?(?:(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?|inf(?:inity)?|nan(?:\([0-9A-Za-z_]*\))?)\Z",
    re.IGNORECASE)


class Malformed(Exception):
    """A file that is not a result file of the expected kind; the text says where."""


def parse_number(text, where):
    if not NUMBER.match(text):
        raise Malformed(f"{where}: '{text}' is not a number")
    return float(text)


def read_rows(path):
    """The file's lines as lists of fields (line k + 1 at index k); refuses
    unreadable, non-ASCII and empty files and empty lines."""
    try:
        with open(path, "rb") as stream:
            raw = stream.read()
    except OSError as error:
        raise Malformed(f"{path}: cannot be read: {error.strerror}")
    try:
        text = raw.decode("ascii")
    except UnicodeDecodeError as error:
        line = raw[:error.start].count(b"\n") + 1
        raise Malformed(f"{path}: line {line}: not a text line (byte 0x{raw[error.start]:02x})")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()  # the end of line of the last line
    if not lines:
        raise Malformed(f"{path}: the file is empty")
    rows = []
    for number, line in enumerate(lines, start=1):
        if line.endswith("\r"):
            line = line[:-1]
        fields = line.split()
        if not fields:
            raise Malformed(f"{path}: line {number}: empty line")
        rows.append(fields)
    return rows
