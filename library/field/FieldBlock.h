// The field block of the far field: hatZ, hatZ / 2 and hatC / 2, formed in
// this one place from the reduced parameters, and the field model with its
// parameters (field/FieldModel.h; the sinc model unless given).
#ifndef KORVU_FIELD_FIELD_BLOCK_H
#define KORVU_FIELD_FIELD_BLOCK_H

#include "field/FieldModel.h"

namespace korvu {

struct FieldBlock {
    double hatZ;
    double halfHatZ;
    double halfHatC;
    FieldModel model{};
};

inline FieldBlock fieldBlock(double hatZ, double hatC) { return FieldBlock{hatZ, hatZ / 2.0, hatC / 2.0}; }
inline FieldBlock fieldBlock(double hatZ, double hatC, const FieldModel& model) {
    return FieldBlock{hatZ, hatZ / 2.0, hatC / 2.0, model};
}

}  // namespace korvu

#endif
