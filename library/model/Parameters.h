// Derived undulator quantities and reduced (dimensionless) parameters as pure
// functions of the inputs. Each formula is evaluated left to right with the
// parentheses shown, so the values agree to the last bit with any other
// evaluation of the same expressions.
#ifndef KORVU_MODEL_PARAMETERS_H
#define KORVU_MODEL_PARAMETERS_H

#include <cmath>

#include "model/Inputs.h"

namespace korvu {

struct Constants {
    double pi = 3.141592653589793;
    double speedOfLight = 299792458.0;  // m/s
    double hbar = 6.582119569e-22;      // MeV s
};

struct DerivedParameters {
    double undulatorLength;    // m
    double lambda1;            // nm
    double omega1;             // rad/s
    double photonEnergy1;      // keV
    double lambdaRes;          // nm
    double omegaRes;           // rad/s
    double photonEnergyRes;    // keV
    double lambdaObs;          // nm, the resonant one when the input is negative; from PHOTON_ENERGY when positive
    double omegaObs;           // rad/s
    double photonEnergyObs;    // keV
    double detuning;           // (omegaObs - omegaRes) / omegaRes
    double scalingTransverse;  // um
    double scalingAngular;     // urad
    double scalingEnergy;      // 4 pi N h
    double hatZ;
    double hatC;
    double hatNx;
    double hatNy;
    double hatDx;
    double hatDy;
    double hatEnergySpread;
};

// The single formulas, for callers that evaluate them one by one.
namespace formula {
inline double undulatorLength(std::int32_t periodNum, double periodLen) { return periodNum * periodLen / 1000.0; }
// lambda_u (1 + K^2/2) / (2 gamma^2), the period in mm turned into nm.
inline double lambda1(double periodLen, double K, double gamma) {
    return (periodLen * 1e6) * (1.0 + (K * K) / 2.0) / ((2.0 * gamma) * gamma);
}
inline double angularFrequency(double lambda, const Constants& c) { return ((2.0 * c.pi) * c.speedOfLight) * 1e9 / lambda; }
inline double photonEnergy(double omega, const Constants& c) { return (c.hbar * omega) * 1000.0; }
// The wavelength (nm) of a photon energy in eV (hbar in MeV s).
inline double wavelengthOfPhotonEnergy(double electronVolts, const Constants& c) {
    return (((2.0 * c.pi) * c.speedOfLight) * (c.hbar * 1e6)) / electronVolts * 1e9;
}
inline double detuning(double omegaObs, double omegaRes) { return (omegaObs - omegaRes) / omegaRes; }
}  // namespace formula

// Throws Error("Invalid harmonic number (even)") for an even harmonic.
void checkHarmonic(std::int32_t harmonic);

// The reduced parameters from the inputs and the derived quantities already
// in `d` (undulatorLength, omegaObs, detuning); fills the rest of `d`.
void computeReducedParameters(const Inputs& inputs, const Constants& c, DerivedParameters& d);

// Everything, from the inputs; throws for an even harmonic.
DerivedParameters deriveParameters(const Inputs& inputs, const Constants& constants = Constants{});

}  // namespace korvu

#endif
