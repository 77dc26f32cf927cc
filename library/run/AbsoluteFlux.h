// The intensities of a run in absolute units (docs/physics.md, "Absolute
// units"): photons/s/0.1%bw/mm^2 at the observation plane, the distance Z
// taken from the undulator's centre (1 mrad^2 there is Z^2 mm^2).
//
// Both field models are 1 on axis at resonance for one electron, so one unit
// of intensity per particle is the on-axis flux density of one electron's
// harmonic times the current (field/UndulatorFlux.h). A Monte Carlo run's
// sums are over its particles, a quadrature's per particle: `intensityUnit`
// turns the result's intensity sums as they are into ph/s/0.1%bw/mm^2.
//
//   flux density at the centre  the observation point of the result nearest
//                               the observer (X0, Y0)
//   flux                        through the mesh's aperture: the sum over
//                               its points, each standing for its cell (a
//                               mesh of one line: a strip one cell wide)
//   coherent flux               eta0 x flux (the modes)
//
// The points of a cut are its pairs' point 1 (the centre only: a cut has no
// flux); of a map its pairs' point 2, each point once (PLANE 2D MID_POINT: a
// grid of half a pixel's step over half the mesh; OBS_POINT: the mesh); of
// the modes their mesh.
#ifndef KORVU_RUN_ABSOLUTE_FLUX_H
#define KORVU_RUN_ABSOLUTE_FLUX_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/CoherenceSums.h"
#include "model/Inputs.h"
#include "model/PairMesh.h"
#include "model/Parameters.h"

namespace korvu {

struct AbsoluteFlux {
    double onAxis = 0.0;              // one electron's harmonic on axis, ph/s/0.1%bw/mrad^2 (at CURRENT)
    double intensityUnit = 0.0;       // ph/s/0.1%bw/mm^2 per unit of the result's intensity sums
    double fluxDensityCentre = 0.0;   // ph/s/0.1%bw/mm^2
    std::optional<double> flux;          // ph/s/0.1%bw (map, modes)
    std::optional<double> coherentFlux;  // ph/s/0.1%bw (modes)
};

// The numbers a result file lists, by name with their unit, in this order:
// flux_density_centre, flux (if any), coherent_flux (if any).
struct FluxLine {
    std::string name;
    double value;
    std::string unit;
};
std::vector<FluxLine> fluxLines(const AbsoluteFlux& flux);

// The on-axis value and the unit of the sums of a run of `particles`
// particles (0: a quadrature, whose sums are per particle); the rest zero.
AbsoluteFlux absoluteUnits(const Inputs& inputs, std::int64_t particles);

// A cut's or a map's numbers from its sums.
AbsoluteFlux pairsFlux(const Inputs& inputs, const DerivedParameters& derived, const PairMesh& mesh,
                       const CoherenceSums& sums, bool map, std::int64_t particles);

// The modes' numbers: `centre` is W at the mesh point nearest the observer,
// `trace` the trace of W, eta0 the coherent fraction; each point stands for
// a cell of PIXEL_X x PIXEL_Y (0: PIXEL_SIZE; a line: its pixel squared).
AbsoluteFlux modesFlux(const Inputs& inputs, std::int64_t particles, double centre, double trace, double eta0);

}  // namespace korvu

#endif
