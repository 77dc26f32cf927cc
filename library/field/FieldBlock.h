// The field parameter block of the far field: hatZ, hatZ / 2 and hatC / 2,
// formed in this one place from the reduced parameters.
#ifndef KORVU_FIELD_FIELD_BLOCK_H
#define KORVU_FIELD_FIELD_BLOCK_H

namespace korvu {

struct FieldBlock {
    double hatZ;
    double halfHatZ;
    double halfHatC;
};

inline FieldBlock fieldBlock(double hatZ, double hatC) { return FieldBlock{hatZ, hatZ / 2.0, hatC / 2.0}; }

}  // namespace korvu

#endif
