// The inputs of a run: undulator, electron beam and observer, with the
// built-in defaults. Units as in the configuration files: periodLen mm,
// sizes um, divergences urad, z m, wavelengths nm, offsets um.
#ifndef KORVU_MODEL_INPUTS_H
#define KORVU_MODEL_INPUTS_H

#include <cstdint>

namespace korvu {

// The cut of a 1D computation (Horizontal, Vertical) or the 2D map (Map).
enum class Plane { Horizontal, Vertical, Map };
// Pairs centred on the observer (MidPoint) or with point 1 on it (ObsPoint).
enum class ReferencePoint { MidPoint, ObsPoint };

struct UndulatorInputs {
    double gamma = 5831.714527050142;  // electron Lorentz factor
    double K = 1.5589204391640006;     // deflection parameter
    std::int32_t periodNum = 92;
    double periodLen = 21.6;           // mm
    std::int32_t harmonic = 7;         // odd
};

struct ElectronBeamInputs {
    double sigmaX = 130.0;        // um
    double sigmaXp = 48.0;        // urad
    double sigmaY = 6.0;          // um
    double sigmaYp = 5.0;         // urad
    double energySpread = 0.00105;
    std::int32_t nmc = 1000000;   // macro-particles
};

struct ObserverInputs {
    std::int32_t meshSize = 256;  // observation points per axis
    double pixelSize = 1.0;       // um
    double z = 33.0;              // m
    double lambdaObs = -1.0;      // nm; negative: the resonant wavelength
    Plane plane = Plane::Vertical;
    ReferencePoint referencePoint = ReferencePoint::MidPoint;
    double x0 = 0.0;              // um
    double y0 = 0.0;              // um
};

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
