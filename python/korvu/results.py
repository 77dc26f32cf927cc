"""The result objects of korvu's computations (and of korvu.load).

A result is a plain object whose attributes are the fields of its kind
(docs/python.md lists them):

- every result: kind ("cut", "map", "length", "modes"), method ("mc" or
  "quadrature"), field ("sinc" or "planar"), seed (the seed of a sampled beam, else None), inputs (a
  korvu.Inputs, the inputs of the run; nmc is the size of the beam used),
  derived (dict of the derived and reduced parameters), warnings (list of
  the run's warnings, as korvu prints them); in absolute units
  (docs/physics.md): intensity_unit (ph/s/0.1%bw/mm^2 per unit of the
  intensity sums), on_axis_flux_density (ph/s/0.1%bw/mrad^2),
  flux_density_centre (ph/s/0.1%bw/mm^2), and flux (map, modes) and
  coherent_flux (modes), ph/s/0.1%bw;
- cut and length: positions (um), mu, cross (complex), intensity1, intensity2,
  errors (None or a dict of arrays "mu", "intensity1", "intensity2"),
  tolerance (quadrature) or None; a length is also a float, its value (um);
- map: x, y (um, the axes of the mesh indices i and j), mu, cross, intensity1,
  intensity2 and errors as (n, m) arrays (a "2D" map mesh_x x mesh_y, else
  n = m = mesh_size), [i, j] being pair (i, j);
- modes: x, y (um, per mesh point), eigenvalues, occupations, profiles
  (modes x points, complex, unit norm), coherent_fraction, trace, solver,
  residuals (||W psi_k - lambda_k psi_k|| / lambda_0 per mode), solver_iterations,
  residual_tolerance (None from a file written without them);
- map and modes: measures, a dict of the global measures (the lines of
  outputSummary.txt, docs/modes.md: coherent_fraction, modes_holding_90_percent,
  degree_of_coherence, intensity_rms_x, mu_rms_x, global_coherence_x, ...;
  the modes also intensity_on_mesh_x, pixel_over_coherence_width_x,
  beam_intensity_rms_x, beam_coherence_width_x per axis of the mesh).
"""

import numpy as _np

KINDS = ("cut", "map", "length", "modes")

# The arrays of each kind, in the order of docs/hdf5.md.
ARRAYS = {
    "cut": ("positions", "mu", "cross", "intensity1", "intensity2"),
    "length": ("positions", "mu", "cross", "intensity1", "intensity2"),
    "map": ("x", "y", "mu", "cross", "intensity1", "intensity2"),
    "modes": ("x", "y", "eigenvalues", "occupations", "profiles"),
}


class Result:
    """The result of korvu.coherence_cut, coherence_map or modes (or korvu.load)."""

    def __init__(self, fields):
        self.__dict__.update(fields)

    def fields(self):
        """The attributes as a dict (a shallow copy)."""
        return dict(self.__dict__)

    def __repr__(self):
        parts = [f"kind={self.kind!r}", f"method={self.method!r}", f"seed={self.seed!r}"]
        for name in ("positions", "x", "mu", "occupations"):
            value = self.__dict__.get(name)
            if isinstance(value, _np.ndarray):
                parts.append(f"{name}.shape={value.shape}")
        return "korvu.Result(" + ", ".join(parts) + ")"


class LengthResult(float):
    """The transverse coherence length (um), a float, with the cut it comes from.

    korvu.coherence_length returns one: float(result) and result.value are the
    length; the other attributes are those of a cut result.
    """

    def __new__(cls, fields):
        self = super().__new__(cls, fields["value"])
        self.__dict__.update(fields)
        return self

    def fields(self):
        """The attributes as a dict (a shallow copy)."""
        return dict(self.__dict__)

    def __reduce__(self):
        return (LengthResult, (dict(self.__dict__),))

    def __str__(self):
        return float.__repr__(self)

    def __repr__(self):
        return (f"korvu.LengthResult({float(self)!r} um, method={self.method!r}, "
                f"seed={self.seed!r})")


def make_result(fields):
    """The result object of a dict of fields (a length is a LengthResult)."""
    return LengthResult(fields) if fields["kind"] == "length" else Result(fields)
