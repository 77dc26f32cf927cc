// The planar field model: the sinc field times the angular dependence of the
// harmonic's amplitude in a planar undulator, A_h(gamma theta') / A_h(0)
// (field/PlanarFactor.h, docs/physics.md "The planar field model"). It takes
// the undulator from the inputs; a computation tabulates the factor once for
// the relative angles its particles and points reach, and the field functor
// reads that table (in the memory of the kernels that run it). The host
// engine reads the same table per particle and distinct point (a map through
// its separated form, engine/PlanarFactors.h).
#ifndef KORVU_FIELD_PLANAR_FIELD_H
#define KORVU_FIELD_PLANAR_FIELD_H

#include "field/FarField.h"
#include "field/PlanarFactor.h"

namespace korvu {

struct PlanarField {
    static constexpr const char* name = "planar";
    static constexpr bool separable = true;

    using Parameters = PlanarUndulator;
    using Tables = PlanarFactorTable;
    static Parameters parametersFrom(const Inputs& inputs, const DerivedParameters& derived) {
        return planarUndulator(inputs, derived);
    }
    // `reach()` gives the RelativeAngleReach of the computation's particles
    // and points; PlanarFactorTable's errors.
    template <typename Reach>
    static Tables tables(const Parameters& undulator, const Reach& reach) {
        return PlanarFactorTable(undulator, reach());
    }
    // The functor reading the table's values at `values` (a copy of
    // tables.values() where the kernels run).
    static PlanarField bind(const Tables& tables, const double* values) {
        PlanarFactorTableView view = tables.view();
        view.values = values;
        return PlanarField{view};
    }

    PlanarFactorTableView table;

    template <typename Real>
    KORVU_HD void operator()(const FarFieldArgumentsOf<Real>& g, Real& fieldReal, Real& fieldImag) const {
        planarField(g, table, fieldReal, fieldImag);
    }
};

}  // namespace korvu

#endif
