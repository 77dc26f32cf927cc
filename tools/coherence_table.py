#!/usr/bin/python3
"""Per-plane and 2D coherent fractions of two sources, closed forms beside KORVU's values.

For the default source (the configuration files of a directory, inputs/ by
default, with --set changes) and an ESRF-EBS-like source, prints one
Markdown table with a row per plane (x, y) and one for the 2D beam:

- the photon emittance eps = Sigma Sigma' of the axis, from the single
  electron's size and divergence and the energy-spread factor of
  tools/source_table.py (K.-J. Kim's sigma_r, sigma_r', Tanaka and
  Kitamura's Q_a; docs/sources.md), and eps / (lambda/4pi);
- the conventional coherent-fraction estimate (lambda/4pi) / eps, and the
  same with lambda/2pi, the other convention for the diffraction-limited
  emittance;
- the exact lowest-mode occupation of the Gaussian Schell-model source with
  that emittance, eta_0 = 1 - kappa, kappa = b / (a + b + c) with a = 1/(4
  Sigma^2), b = 1/(2 xi^2), c = sqrt(a^2 + 2ab) (Starikov and Wolf) and
  q = xi / Sigma = 2 / sqrt((eps / (lambda/4pi))^2 - 1); it equals
  2 / (1 + eps / (lambda/4pi));
- on the 2D row the products over the two planes (exact for a separable
  source);
- with --filament, the same three numbers for a beam without emittance but
  with each source's energy spread, from the sinc field (numpy): the
  coupling of the planes that no per-plane formula holds;
- KORVU's coherent fraction of the whole beam: the line through the centre
  per plane, the cross-spectral density projected over the other axis per
  plane, and the 2D mesh; "TODO" where no run gave it.

    coherence_table.py [--config DIR] [--set KEY=VALUE ...] [--without-spread]
                       [--korvu PATH --run CELL=TEMPLATE ... [--timeout S]] [--filament]

KORVU's columns come from runs of the korvu program (--korvu PATH), one per
--run CELL=TEMPLATE, CELL one of line-x, line-y, projected-x, projected-y,
2d. The TEMPLATE is the command line, with {korvu} for the program and
{source} for the --set options that make the source (the --set changes of
the default source; the EBS-like source's keys); each run is made for both
sources, in a fresh directory holding a copy of the configuration files,
and its coherent fraction read from its standard output ("coherent
fraction: X") or else its outputSummary.txt. For example, the horizontal
line of today's modes (a mesh that holds both beams):

    coherence_table.py --korvu build/apps/korvu/korvu \\
        --run "line-x={korvu} modes {source} --seed 1700000000 --set PLANE=HOR \\
               --set MESH_SIZE=4096 --set PIXEL_SIZE=2 --modes 100"

The configuration is read with korvu.read_config when the module is
importable (PYTHONPATH=build/python), else from the files directly; a
korvu.Inputs value gives a source through source_from_inputs(). Bad input
(an unknown cell, a malformed --set, a run that fails or prints no
coherent fraction) gets a line on standard error and exit code 1.
"""

import argparse
import math
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import source_table  # noqa: E402  (the closed forms of one source, tools/source_table.py)

PROGRAM = "coherence_table.py"
CELLS = ("line-x", "line-y", "projected-x", "projected-y", "2d")
CONFIG_FILES = ("__configUndulator.txt", "__configElectronBeam.txt", "__configObserver.txt")
NAMES = ("default", "EBS-like")


class Refused(Exception):
    """Bad input or a failed run: the message of the one line on standard error."""


# --- The Gaussian Schell model of one axis --------------------------------------------------------

def gsm_kappa(q):
    """The ratio of successive occupations of a Gaussian Schell-model source
    whose coherence width is q times its rms size (q = xi / Sigma):
    kappa = b / (a + b + c), a = 1/(4 Sigma^2), b = 1/(2 xi^2), c = sqrt(a^2 + 2ab)
    (Starikov and Wolf, J. Opt. Soc. Am. 72, 923 (1982)), in units of Sigma."""
    if q == math.inf:
        return 0.0
    a, b = 0.25, 0.5 / (q * q)
    return b / (a + b + math.sqrt(a * a + 2.0 * a * b))


def gsm_q(ratio):
    """q = xi / Sigma of the Gaussian Schell-model source whose emittance is
    `ratio` times lambda/4pi: eps = (lambda/4pi) sqrt(1 + 4/q^2); infinite
    (fully coherent) at ratio 1."""
    if ratio < 1.0:
        raise ValueError("a Gaussian Schell-model source has eps >= lambda/4pi")
    return math.inf if ratio == 1.0 else 2.0 / math.sqrt(ratio * ratio - 1.0)


def gsm_eta0(ratio):
    """The lowest mode's occupation 1 - kappa of the Gaussian Schell-model
    source of emittance `ratio` x lambda/4pi."""
    return 1.0 - gsm_kappa(gsm_q(ratio))


def plane_values(eps, wavelength):
    """The closed-form columns of one axis of photon emittance eps (m rad) at
    the wavelength (m)."""
    eps_r = wavelength / (4.0 * math.pi)
    ratio = eps / eps_r
    return {"eps": eps, "ratio": ratio, "conventional": eps_r / eps, "conventional_2pi": 2.0 * eps_r / eps,
            "gsm_eta0": gsm_eta0(ratio)}


def closed_forms(src, spread=True):
    """{"x": ..., "y": ..., "2d": ...} of a source (a dict of KORVU's input
    keys in file units, as source_table.EBS_LIKE): per plane the columns of
    plane_values(), on the 2D row their products (emittance in m^2 rad^2)."""
    e = source_table.estimates(src)
    tag = "_spread" if spread else ""
    rows = {axis: plane_values(e[f"eps_{axis}{tag}"], e["wavelength"]) for axis in ("x", "y")}
    rows["2d"] = {name: rows["x"][name] * rows["y"][name] for name in rows["x"]}
    return rows


def source_from_inputs(inputs):
    """A source for closed_forms() from a korvu.Inputs value."""
    return {key: getattr(inputs, key) for key in source_table.KEYS}


# --- A filament beam of the sinc field -----------------------------------------------------------

def filament_fractions(spread, extent=24.0, step=0.2, eta_step=0.25):
    """(2D, line, projected) coherent fractions of a beam without emittance at
    the resonance: the field of one electron on axis, sinc(|theta|^2/4 - eta/2)
    in reduced angles (docs/physics.md; the common phase drops out), on a
    square mesh of +-extent at `step`, averaged over a Gaussian reduced energy
    deviation eta of rms `spread` (hatEnergySpread) on nodes `eta_step` apart
    over +-6 rms. The 2D eigenvalues come from the Gram matrix of the nodes'
    fields; the line is the row through the centre, the projection the sum
    over the other axis. Memory: 8 x points^2 x nodes bytes."""
    import numpy as np

    t = np.arange(-extent, extent + step / 2, step)
    n = len(t)
    if spread > 0:
        eta = np.arange(-6.0 * spread, 6.0 * spread + eta_step / 2, eta_step)
        weights = np.exp(-eta * eta / (2.0 * spread * spread))
        weights /= weights.sum()
    else:
        eta, weights = np.zeros(1), np.ones(1)
    x, y = np.meshgrid(t, t, indexing="ij")
    quarter = (x * x + y * y) / 4.0
    fields = np.empty((n, n, len(eta)))
    for m, e in enumerate(eta):
        fields[:, :, m] = np.sinc((quarter - e / 2.0) / math.pi) * math.sqrt(weights[m])

    def share(values):
        return float(values[-1] / values.sum())

    flat = fields.reshape(n * n, len(eta))
    plane = share(np.linalg.eigvalsh(flat.T @ flat))
    row = fields[:, n // 2, :]
    line = share(np.linalg.eigvalsh(row @ row.T))
    projected = share(np.linalg.eigvalsh(np.einsum("iym,jym->ij", fields, fields)))
    return plane, line, projected


# --- The sources and their KORVU runs --------------------------------------------------------------

def parse_sets(texts):
    """[(KEY, VALUE)] of --set KEY=VALUE, the key in upper case."""
    sets = []
    for text in texts:
        key, sep, value = text.partition("=")
        if not sep or not key.strip() or not value.strip():
            raise Refused(f"--set {text}: expected KEY=VALUE")
        sets.append((key.strip().upper(), value.strip()))
    return sets


def apply_sets(src, sets):
    """The source with the --set values of its closed-form keys applied."""
    changed = dict(src)
    for key, value in sets:
        if key.lower() in source_table.KEYS:
            try:
                changed[key.lower()] = float(value)
            except ValueError:
                raise Refused(f"--set {key}={value}: not a number") from None
    return changed


def ebs_sets():
    """The EBS-like source as --set options of korvu (file units)."""
    return [(key.upper(), str(value) if isinstance(value, int) else repr(float(value)))
            for key, value in source_table.EBS_LIKE.items()]


def parse_runs(texts):
    """{CELL: TEMPLATE} of --run CELL=TEMPLATE."""
    runs = {}
    for text in texts:
        cell, sep, template = text.partition("=")
        cell = cell.strip().lower()
        if not sep or not template.strip():
            raise Refused(f"--run {text}: expected CELL=TEMPLATE")
        if cell not in CELLS:
            raise Refused(f"--run {text}: unknown cell '{cell}' (cells: {' '.join(CELLS)})")
        if cell in runs:
            raise Refused(f"--run {cell}: given twice")
        runs[cell] = template.strip()
    return runs


COHERENT_FRACTION = re.compile(r"coherent[ _]fraction:\s*(\S+)")


def coherent_fraction_of(stdout, directory):
    """The last coherent fraction of a run's standard output, else of its
    outputSummary.txt; None when neither has one."""
    found = COHERENT_FRACTION.findall(stdout)
    if not found:
        summary = os.path.join(directory, "outputSummary.txt")
        if os.path.exists(summary):
            with open(summary) as f:
                found = COHERENT_FRACTION.findall(f.read())
    if not found:
        return None
    try:
        return float(found[-1])
    except ValueError:
        return None


def run_cell(korvu, template, config, sets, label, timeout=None):
    """KORVU's coherent fraction of one cell of one source: the template's
    command in a fresh copy of the configuration files."""
    source = " ".join(f"--set {shlex.quote(key + '=' + value)}" for key, value in sets)
    try:
        command = shlex.split(template.format(korvu=shlex.quote(korvu), source=source))
    except (KeyError, IndexError, ValueError) as error:
        raise Refused(f"{label}: cannot make a command of the template: {error}") from None
    with tempfile.TemporaryDirectory(prefix="coherence_table_") as work:
        for name in CONFIG_FILES:
            shutil.copy(os.path.join(config, name), work)
        try:
            done = subprocess.run(command, cwd=work, capture_output=True, text=True, timeout=timeout)
        except OSError as error:
            raise Refused(f"{label}: cannot run {command[0]}: {error.strerror}") from None
        except subprocess.TimeoutExpired:
            raise Refused(f"{label}: no result within {timeout:g} s") from None
        if done.returncode != 0:
            last = (done.stderr.strip().splitlines() or done.stdout.strip().splitlines() or [""])[-1].strip()
            raise Refused(f"{label}: {command[0]} ended with exit code {done.returncode}: {last}")
        value = coherent_fraction_of(done.stdout, work)
    if value is None:
        raise Refused(f"{label}: no coherent fraction in the output of {' '.join(command)}")
    return value


# --- The table -------------------------------------------------------------------------------------

def number(value, digits=4):
    return "TODO" if value is None else f"{value:.{digits}g}"


def table_lines(names, forms, korvu_values):
    """The Markdown lines: `forms` a list of closed_forms() results, one per
    source, `korvu_values` a list of {CELL: value} (missing cells: TODO)."""
    lines = ["| source | plane | photon emittance ε | ε / (λ/4π) | (λ/4π)/ε | (λ/2π)/ε | GSM η0 "
             "| KORVU: line | KORVU: projected | KORVU: 2D |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for name, rows, values in zip(names, forms, korvu_values):
        for plane in ("x", "y", "2d"):
            r = rows[plane]
            if plane == "2d":
                eps = f"{r['eps'] * 1e24:.4g} pm²"
                parts = [values.get("line-x"), values.get("line-y")]
                line = None if None in parts else parts[0] * parts[1]
                parts = [values.get("projected-x"), values.get("projected-y")]
                projected = None if None in parts else parts[0] * parts[1]
                korvu = [number(line) + " (x × y)" if line is not None else "TODO (x × y)",
                         number(projected) + " (x × y)" if projected is not None else "TODO (x × y)",
                         number(values.get("2d"))]
                label = "2D (products)"
            else:
                eps = f"{r['eps'] * 1e12:.4g} pm"
                korvu = [number(values.get("line-" + plane)), number(values.get("projected-" + plane)), ""]
                label = plane
            lines.append(f"| {name} | {label} | {eps} | {r['ratio']:.4g} | {r['conventional']:.4g} "
                         f"| {r['conventional_2pi']:.4g} | {r['gsm_eta0']:.4g} | " + " | ".join(korvu) + " |")
    return lines


def main(argv=None):
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n")[0])
    parser.add_argument("--config", default=os.path.join(REPO, "inputs"),
                        help="directory of the default source's configuration files (inputs/)")
    parser.add_argument("--set", action="append", default=[], metavar="KEY=VALUE",
                        help="change an input of the default source (its closed forms and its runs)")
    parser.add_argument("--without-spread", action="store_true",
                        help="the closed forms without the energy spread's widening of sigma_r'")
    parser.add_argument("--korvu", metavar="PATH", help="the korvu program, for KORVU's columns")
    parser.add_argument("--run", action="append", default=[], metavar="CELL=TEMPLATE",
                        help=f"the command of one KORVU cell ({', '.join(CELLS)}); {{korvu}}, {{source}} replaced")
    parser.add_argument("--timeout", type=float, help="seconds allowed for each run")
    parser.add_argument("--filament", action="store_true",
                        help="also the 2D, line and projected coherent fractions of a beam without emittance "
                             "with each source's energy spread (numpy, about 200 MB and 10 s for the default)")
    args = parser.parse_args(argv)
    try:
        sets = parse_sets(args.set)
        runs = parse_runs(args.run)
        if runs and not args.korvu:
            raise Refused("--run needs --korvu PATH")
        if args.korvu and not runs:
            raise Refused("--korvu needs at least one --run CELL=TEMPLATE")
        if args.timeout is not None and not args.timeout > 0:
            raise Refused(f"--timeout {args.timeout:g}: must be positive")
        for name in CONFIG_FILES:
            if not os.path.isfile(os.path.join(args.config, name)):
                raise Refused(f"{args.config}: no {name}")
        sources = [apply_sets(source_table.read_inputs(args.config), sets), dict(source_table.EBS_LIKE)]
        source_sets = [sets, ebs_sets()]
        forms = [closed_forms(src, spread=not args.without_spread) for src in sources]
        # The runs start in directories of their own: a program named by a path is found from here.
        korvu = os.path.abspath(args.korvu) if args.korvu and os.sep in args.korvu else args.korvu
        values = [{}, {}]
        for k, name in enumerate(NAMES):
            for cell in CELLS:
                if cell in runs:
                    values[k][cell] = run_cell(korvu, runs[cell], args.config, source_sets[k],
                                               f"{cell} of the {name} source", args.timeout)
    except Refused as error:
        print(f"{PROGRAM}: error: {error}", file=sys.stderr)
        return 1
    for line in table_lines(NAMES, forms, values):
        print(line)
    if args.filament:
        print()
        print("| source | hatEnergySpread | 2D | line | projected | line × line | projected × projected |")
        print("|---|---:|---:|---:|---:|---:|---:|")
        for name, src in zip(NAMES, sources):
            spread = 2.0 * source_table.estimates(src)["spread_x"]
            plane, line, projected = filament_fractions(spread)
            print(f"| {name} | {spread:.4g} | {plane:.3f} | {line:.3f} | {projected:.3f} | {line * line:.3f} "
                  f"| {projected * projected:.3f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
