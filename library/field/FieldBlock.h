// The field parameter block of the far field: hatZ, hatZ / 2 and hatC / 2,
// formed in this one place from the reduced parameters, and the undulator as
// the planar field model needs it (field/PlanarFactor.h; unused by sinc).
#ifndef KORVU_FIELD_FIELD_BLOCK_H
#define KORVU_FIELD_FIELD_BLOCK_H

namespace korvu {

// K, the harmonic and the factor that turns a reduced angle into gamma times
// the angle in radians: gamma * scalingAngular [urad] * 1e-6. All zero: no
// undulator given (the sinc model needs none).
struct PlanarUndulator {
    double deflection = 0.0;  // K
    int harmonic = 0;         // odd, >= 1
    double gammaAngle = 0.0;  // gamma * scalingAngular * 1e-6
};

struct FieldBlock {
    double hatZ;
    double halfHatZ;
    double halfHatC;
    PlanarUndulator undulator{};
};

inline FieldBlock fieldBlock(double hatZ, double hatC) { return FieldBlock{hatZ, hatZ / 2.0, hatC / 2.0}; }
inline FieldBlock fieldBlock(double hatZ, double hatC, const PlanarUndulator& undulator) {
    return FieldBlock{hatZ, hatZ / 2.0, hatC / 2.0, undulator};
}

}  // namespace korvu

#endif
