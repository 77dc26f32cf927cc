// The sinc field model: sinc(nu) e^{i phi} (field/FarField.h), the line shape
// of the harmonic with its shift with angle, the same amplitude at every
// angle. It needs no input beyond the field block and no table, and it
// separates into the engine's per-axis tables.
#ifndef KORVU_FIELD_SINC_FIELD_H
#define KORVU_FIELD_SINC_FIELD_H

#include <vector>

#include "field/FarField.h"
#include "model/Inputs.h"
#include "model/Parameters.h"

namespace korvu {

struct SincField {
    static constexpr const char* name = "sinc";
    static constexpr bool separable = true;

    // What the model takes from the inputs, and the tables a computation
    // makes for its particles and points: none.
    struct Parameters {};
    struct Tables {
        std::vector<double> values() const { return {}; }
    };
    static Parameters parametersFrom(const Inputs&, const DerivedParameters&) { return {}; }
    template <typename Reach>
    static Tables tables(const Parameters&, const Reach&) {
        return {};
    }
    static SincField bind(const Tables&, const double*) { return {}; }

    template <typename Real>
    KORVU_HD void operator()(const FarFieldArgumentsOf<Real>& g, Real& fieldReal, Real& fieldImag) const {
        sincField(g, fieldReal, fieldImag);
    }
};

}  // namespace korvu

#endif
