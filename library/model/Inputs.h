// The inputs of a run: undulator, electron beam and observer, with the
// built-in defaults, formed from the list of inputs (model/InputKeys.h, which
// also gives each one's unit as the configuration files hold it).
#ifndef KORVU_MODEL_INPUTS_H
#define KORVU_MODEL_INPUTS_H

#include <cstdint>

#include "model/InputKeys.h"

namespace korvu {

// The cut of a 1D computation (Horizontal, Vertical) or the 2D map (Map).
enum class Plane { Horizontal, Vertical, Map };
// Pairs centred on the observer (MidPoint) or with point 1 on it (ObsPoint).
enum class ReferencePoint { MidPoint, ObsPoint };

// The three groups, one per configuration file, their members and defaults
// as listed in model/InputKeys.h (in that order, so aggregate initialisation
// follows the files' order).
#define KORVU_INPUT_MEMBER(GROUP, KEY, TYPE, MEMBER, DEFAULT, ...) TYPE MEMBER = DEFAULT;
struct UndulatorInputs {
    KORVU_UNDULATOR_INPUTS(KORVU_INPUT_MEMBER)
};

struct ElectronBeamInputs {
    KORVU_ELECTRON_BEAM_INPUTS(KORVU_INPUT_MEMBER)
    KORVU_ELECTRON_BEAM_TRAILING_INPUTS(KORVU_INPUT_MEMBER)
};

struct ObserverInputs {
    KORVU_OBSERVER_INPUTS(KORVU_INPUT_MEMBER)
    KORVU_OBSERVER_TRAILING_INPUTS(KORVU_INPUT_MEMBER)
};
#undef KORVU_INPUT_MEMBER

struct Inputs {
    UndulatorInputs undulator;
    ElectronBeamInputs beam;
    ObserverInputs observer;
};

// The words of the configuration files: "HOR", "VER", "2D"; "MID_POINT",
// "OBS_POINT". Any other text (or none) is Error("Invalid variable PLANE")
// or Error("Invalid variable REFERENCE POINT").
const char* planeName(Plane plane);
const char* referencePointName(ReferencePoint point);
Plane planeFromWord(const char* word);
ReferencePoint referencePointFromWord(const char* word);

}  // namespace korvu

#endif
