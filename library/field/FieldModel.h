// The model of one macro-particle's far field.
//   Sinc:   sinc(nu) e^{i phi} (field/FarField.h): the line shape of the
//           harmonic with its shift with angle, the same amplitude at every
//           angle.
//   Planar: the sinc field times the angular dependence of the harmonic's
//           amplitude in a planar undulator, A_h(gamma theta') / A_h(0)
//           (field/PlanarFactor.h, docs/physics.md "The planar field model").
#ifndef KORVU_FIELD_FIELD_MODEL_H
#define KORVU_FIELD_FIELD_MODEL_H

namespace korvu {

enum class FieldModel { Sinc, Planar };

// "sinc", "planar".
inline const char* fieldModelName(FieldModel model) { return model == FieldModel::Planar ? "planar" : "sinc"; }

}  // namespace korvu

#endif
